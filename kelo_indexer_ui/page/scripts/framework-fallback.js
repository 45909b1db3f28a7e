// The framework's files come from the CDN. Where it cannot be reached, or hands out other
// bytes than the tag's hash allows, the service's copy of the file takes its place. This script
// runs where it stands, at the top of the body, before the framework's script tag is read.
function loadServiceCopy(tag) {
    const copy = tag.cloneNode();  // with the same integrity and crossorigin
    copy.removeAttribute('data-fallback');
    const address = (window.BASE_PATH || '') + tag.dataset.fallback;
    if (tag.tagName === 'LINK') {
        copy.href = address;
        tag.after(copy);
    } else {
        // Written in where the failed script stands, so it runs before the scripts after it.
        copy.src = address;
        document.write(copy.outerHTML);
    }
}
// No script runs before the head's style sheets have loaded or failed; one that failed or
// was refused has no rules the page may read.
function sheetLoaded(link) {
    try {
        return link.sheet.cssRules.length > 0;
    } catch {
        return false;
    }
}
for (const link of document.querySelectorAll('link[data-fallback]')) {
    if (!sheetLoaded(link)) loadServiceCopy(link);
}
// The framework's script tag comes later in the body. Its error does not bubble, but passes the
// window on its way down, while the tag still stands where the parser is.
window.addEventListener('error', (event) => {
    const tag = event.target;
    if (tag instanceof HTMLScriptElement && tag.dataset.fallback) loadServiceCopy(tag);
}, true);
