// The indexer describes its own methods; the file is made from its answer.
async function downloadOpenRpc() {
    const button = document.getElementById('openrpc-download-btn');
    const errorBox = document.getElementById('openrpc-error');
    errorBox.className = 'd-none';
    button.disabled = true;
    try {
        const discovery = await rpcCall('rpc.discover');
        if (!discovery || typeof discovery !== 'object') {
            throw new Error('the indexer sent no OpenRPC document');
        }
        const file = new Blob([JSON.stringify(discovery, null, 2) + '\n'], { type: 'application/json' });
        const link = document.createElement('a');
        link.href = URL.createObjectURL(file);
        link.download = 'openrpc.json';
        link.click();
        // The download has taken the file by the next turn.
        setTimeout(() => URL.revokeObjectURL(link.href), 0);
    } catch (error) {
        errorBox.className = 'alert alert-danger small';
        errorBox.textContent = 'Error: ' + error.message;
    } finally {
        button.disabled = false;
    }
}

// Writes `note` either way. Without a clipboard (plain http to another host, or the user
// refused it) `select` puts the text under the keyboard's copy instead; `what` names it.
async function copyToClipboard(text, note, select, what) {
    // Emptied first, so that a second copy is announced again.
    note.textContent = '';
    try {
        await navigator.clipboard.writeText(text);
        note.textContent = 'Copied to the clipboard';
    } catch (error) {
        select();
        note.textContent = `The browser did not allow copying: ${what} is selected, copy it with the keyboard`;
    }
}

function copyRpcEndpoint() {
    const field = document.getElementById('rpc-endpoint');
    return copyToClipboard(RPC_ENDPOINT, document.getElementById('rpc-endpoint-note'), () => field.select(), 'the address');
}
