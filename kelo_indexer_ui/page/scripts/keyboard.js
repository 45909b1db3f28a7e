// The page's keyboard shortcuts: Ctrl+Enter (Cmd+Enter on macOS) runs the query or sends the
// console's request; "/" outside a field jumps to the query's value.

/* global showTab */
/* exported isRunShortcut, onPageKey */

const ON_MAC = /^(mac|iphone|ipad)/i.test(navigator.userAgentData?.platform || navigator.platform);
const isRunShortcut = (event) => event.key === 'Enter' && !event.altKey && !event.shiftKey
    && (ON_MAC ? event.metaKey && !event.ctrlKey : event.ctrlKey && !event.metaKey);

const isTypingIn = (element) => element instanceof Element
    && (element.matches('input, textarea, select') || element.isContentEditable);

function onPageKey(event) {
    if (event.key !== '/' || event.ctrlKey || event.metaKey || event.altKey || event.defaultPrevented) return;
    // A dialog keeps the keys to itself.
    if (isTypingIn(event.target) || document.body.classList.contains('modal-open')) return;
    event.preventDefault();
    showTab('query');
    document.getElementById('query-value').focus();
}
