// Text for the page: the one escaping helper for values that meet markup, and the formats that
// more than one pane uses.

/* exported cutString, documentHtml, escapeHtml, formatBytes, formatUptime, toggleWholeDocument */

// Every value from the indexer or the user goes through here before it meets markup.
function escapeHtml(value) {
    return String(value).replace(/[&<>"']/g, (c) => ({
        '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;',
    })[c]);
}

function formatUptime(seconds) {
    if (seconds < 60) return `${seconds}s`;
    if (seconds < 3600) return `${Math.floor(seconds / 60)}m`;
    return `${Math.floor(seconds / 3600)}h`;
}

function formatBytes(bytes) {
    if (!bytes) return '0 B';
    const units = ['B', 'KB', 'MB', 'GB'];
    let value = bytes;
    let unit = 0;
    // Stays in GB past 1024 GB rather than run out of units.
    while (value >= 1024 && unit < units.length - 1) {
        value /= 1024;
        unit += 1;
    }
    return `${parseFloat(value.toFixed(2))} ${units[unit]}`;
}

// Strings longer than this are cut where a document is shown, so that one long field cannot
// stretch the view; the whole text is a click away.
const SHOWN_STRING_CHARS = 300;

// `text` cut after `limit` characters and marked with an ellipsis, never between the two halves
// of a character; shorter text as it is.
function cutString(text, limit) {
    if (text.length <= limit) return text;
    const lead = text.charCodeAt(limit - 1);
    const end = lead >= 0xd800 && lead <= 0xdbff ? limit - 1 : limit;
    return `${text.slice(0, end)}…`;
}

// `value` as indented JSON with every string longer than `limit` cut there; `cut` says whether
// one was.
function shownJson(value, limit = SHOWN_STRING_CHARS) {
    let cut = false;
    const text = JSON.stringify(value, (key, item) => {
        if (typeof item !== 'string' || item.length <= limit) return item;
        cut = true;
        return cutString(item, limit);
    }, 2);
    return { text, cut };
}

// A document as the query's results and the document browser show it: its JSON, long strings
// cut, and when one was, a button that shows it in full. `label` names it ("result 2") and
// `index` is its place in the list shown, for the button's handler.
function documentHtml(doc, label, index) {
    const { text, cut } = shownJson(doc);
    const pre = `<pre class="doc-json mb-0">${escapeHtml(text)}</pre>`;
    if (!cut) return pre;
    return `${pre}<button type="button" class="btn btn-outline-secondary btn-sm mt-1" data-action="whole" data-doc="${index}" data-label="${escapeHtml(label)}" aria-expanded="false" aria-label="Show in full: ${escapeHtml(label)}">Show in full</button>`;
}

// documentHtml's button: the document in full, scrolling in a box of its own, or cut again.
function toggleWholeDocument(button, doc) {
    const pre = button.previousElementSibling;
    const whole = button.getAttribute('aria-expanded') !== 'true';
    const { label } = button.dataset;
    pre.textContent = whole ? JSON.stringify(doc, null, 2) : shownJson(doc).text;
    pre.classList.toggle('doc-json-whole', whole);
    if (whole) {
        // A box that scrolls is reached from the keyboard.
        pre.tabIndex = 0;
        pre.setAttribute('aria-label', `${label} in full`);
    } else {
        pre.removeAttribute('tabindex');
        pre.removeAttribute('aria-label');
    }
    button.setAttribute('aria-expanded', String(whole));
    button.textContent = whole ? 'Show less' : 'Show in full';
    button.setAttribute('aria-label', `${button.textContent}: ${label}`);
}
