// Ctrl+Enter runs, or Cmd+Enter on macOS, and no other Enter.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadScripts } from './load-scripts.mjs';

const isRunShortcutOn = (platform) => loadScripts(['keyboard.js'], { navigator: { platform } })('isRunShortcut');
const enter = (modifiers) => ({ key: 'Enter', ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...modifiers });

test('the run shortcut is Ctrl+Enter, or Cmd+Enter on macOS, alone', () => {
  const rows = [
    [{ ctrlKey: true }, true, false],
    [{ metaKey: true }, false, true],
    [{}, false, false],
    [{ ctrlKey: true, metaKey: true }, false, false],
    [{ ctrlKey: true, shiftKey: true }, false, false],
    [{ metaKey: true, altKey: true }, false, false],
    [{ ctrlKey: true, key: 'e' }, false, false],
  ];
  const elsewhere = isRunShortcutOn('Linux x86_64');
  const mac = isRunShortcutOn('MacIntel');
  for (const [modifiers, onLinux, onMac] of rows) {
    const event = enter(modifiers);
    assert.equal(elsewhere(event), onLinux, JSON.stringify(modifiers));
    assert.equal(mac(event), onMac, JSON.stringify(modifiers));
  }
});
