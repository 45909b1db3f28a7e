// Text for the page: the one escaping helper for values that meet markup, and the formats that
// more than one pane uses.

/* exported escapeHtml, formatBytes, formatUptime */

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

