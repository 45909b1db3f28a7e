// What the page shows while an operation runs: its controls busy, and a status line with the
// operation's Cancel.

/* exported progressStatus, setUsable, statusLine, whileBusy */

// Each control that has been busy or told whether it is usable: how many operations it runs,
// whether it is usable apart from them, and what it showed before.
const controls = new WeakMap();

function controlOf(button) {
    if (!controls.has(button)) controls.set(button, { busy: 0, usable: !button.disabled, spinner: null, hadFocus: false });
    return controls.get(button);
}

function renderControl(button, control) {
    button.disabled = control.busy > 0 || !control.usable;
}

// Whether a control can be used, apart from the operations it runs: a button that starts an
// operation is enabled and disabled through here, never through `disabled` itself, so that
// enabling it cannot cut an operation short.
function setUsable(button, usable) {
    const control = controlOf(button);
    control.usable = usable;
    renderControl(button, control);
}

// The one way to mark a control busy: while any `work` run through here for it is unfinished,
// the button is disabled, with the framework's spinner in place of its icon, so that a second
// click starts nothing. When it is usable again, the keyboard's focus comes back to it if
// disabling it had sent the focus away.
async function whileBusy(button, work) {
    const control = controlOf(button);
    if (control.busy++ === 0) {
        control.hadFocus = document.activeElement === button;
        control.spinner = document.createElement('span');
        control.spinner.className = 'spinner-border spinner-border-sm me-1';
        control.spinner.setAttribute('aria-hidden', 'true');
        const icon = button.querySelector('.bi');
        if (icon) icon.classList.add('d-none');
        button.prepend(control.spinner);
        button.setAttribute('aria-busy', 'true');
        renderControl(button, control);
    }
    try {
        return await work();
    } finally {
        if (--control.busy === 0) {
            control.spinner.remove();
            const icon = button.querySelector('.bi');
            if (icon) icon.classList.remove('d-none');
            button.removeAttribute('aria-busy');
            renderControl(button, control);
            const focusLost = !document.activeElement || document.activeElement === document.body;
            if (control.hadFocus && focusLost && !button.disabled && button.isConnected) button.focus();
        }
    }
}

// A status line with the framework's spinner, read out politely by screen readers; for a running
// operation, followed by its Cancel, named after the operation's task.
function statusLine(text, operation = null) {
    const line = document.createElement('p');
    line.className = 'text-muted small text-center py-2 mb-0';
    line.setAttribute('role', 'status');
    const spinner = document.createElement('span');
    spinner.className = 'spinner-border spinner-border-sm me-2';
    spinner.setAttribute('aria-hidden', 'true');
    line.append(spinner, text);
    if (!operation) return line;
    const cancel = document.createElement('button');
    cancel.type = 'button';
    cancel.className = 'btn btn-sm btn-outline-secondary';
    cancel.innerHTML = '<i class="bi bi-x-circle me-1" aria-hidden="true"></i>Cancel<span class="visually-hidden"></span>';
    cancel.lastChild.textContent = ` the ${operation.task}`;
    cancel.addEventListener('click', () => {
        operation.cancel();
        cancel.disabled = true;
    });
    const row = document.createElement('div');
    row.className = 'd-flex flex-wrap justify-content-center align-items-center gap-2 py-1';
    line.classList.remove('py-2');
    row.append(line, cancel);
    return row;
}

// A running operation's status line with a progress bar under it, named `label` ("Export
// progress"). `update(done, total, text)` moves the bar and says where the operation is.
function progressStatus(text, operation, label) {
    const status = statusLine(text, operation);
    const line = status.querySelector('p') || status;
    const words = line.lastChild;
    const progress = document.createElement('div');
    progress.className = 'progress mt-1';
    progress.setAttribute('role', 'progressbar');
    progress.setAttribute('aria-label', label);
    progress.setAttribute('aria-valuemin', '0');
    progress.setAttribute('aria-valuemax', '100');
    progress.setAttribute('aria-valuenow', '0');
    const bar = document.createElement('div');
    bar.className = 'progress-bar';
    bar.style.width = '0%';
    progress.append(bar);
    const element = document.createElement('div');
    element.append(status, progress);
    return {
        element,
        update(done, total, now) {
            const percent = total > 0 ? Math.min(100, Math.round((done / total) * 100)) : 100;
            bar.style.width = `${percent}%`;
            progress.setAttribute('aria-valuenow', String(percent));
            progress.setAttribute('aria-valuetext', now);
            words.textContent = now;
        },
    };
}
