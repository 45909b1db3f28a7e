// --- Keyboard: Ctrl+Enter (Cmd+Enter on macOS) runs the query; "/" jumps to its value ---

const ON_MAC = /^(mac|iphone|ipad)/i.test(navigator.userAgentData?.platform || navigator.platform);
const isRunShortcut = (event) => event.key === 'Enter' && !event.altKey && !event.shiftKey
    && (ON_MAC ? event.metaKey && !event.ctrlKey : event.ctrlKey && !event.metaKey);

const isTypingIn = (element) => element instanceof Element
    && (element.matches('input, textarea, select') || element.isContentEditable);

function onQueryFormKey(event) {
    if (!isRunShortcut(event)) return;
    // Some browsers submit on a modified Enter in a text field as well.
    event.preventDefault();
    event.currentTarget.requestSubmit();
}

function onPageKey(event) {
    if (event.key !== '/' || event.ctrlKey || event.metaKey || event.altKey || event.defaultPrevented) return;
    // A dialog keeps the keys to itself.
    if (isTypingIn(event.target) || document.body.classList.contains('modal-open')) return;
    event.preventDefault();
    showTab('query');
    document.getElementById('query-value').focus();
}

document.addEventListener('DOMContentLoaded', () => {
    // After the overview's own handler, so a selection's overview is queued before its query.
    document.getElementById('db-selector').addEventListener('change', () => selectionChanged());
    for (const button of document.querySelectorAll('.nav-tabs [data-bs-toggle="tab"]')) {
        const tab = button.getAttribute('aria-controls').replace(/^tab-/, '');
        button.addEventListener('shown.bs.tab', () => updateView({ tab }));
    }
    window.addEventListener('popstate', showLocation);
    // Another tab of this browser ran or cleared a query.
    window.addEventListener('storage', showQueryHistory);
    document.getElementById('query-type').form.addEventListener('keydown', onQueryFormKey);
    document.addEventListener('keydown', onPageKey);
    if (ON_MAC) document.getElementById('query-run-key').textContent = 'Cmd';

    history.replaceState(null, '', viewToHash(view));
    showTab(view.tab);
    if (view.query) showQueryInForm(view.query);
});
