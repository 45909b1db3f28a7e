(() => {
    // Only the embedding host page may restyle the dashboard.
    window.addEventListener('message', (event) => {
        if (event.source !== window.parent) return;
        const data = event.data;
        if (!data || data.type !== 'kelo:theme') return;
        const root = document.documentElement;
        const vars = data.vars;
        if (vars && typeof vars === 'object') {
            for (const name of Object.keys(vars)) {
                if (name.startsWith('--')) {
                    root.style.setProperty(name, String(vars[name]));
                }
            }
        }
        if (data.mode) {
            root.setAttribute('data-bs-theme', String(data.mode));
        }
    });
    if (window.parent !== window) {
        window.parent.postMessage({ type: 'kelo:theme-ready' }, '*');
    }
})();
