// The document dialog: a hit's whole document, to read and copy, or to edit as JSON, checked
// against the schema, and save in its place: the old one deleted by the field that names it, the
// edited one added, committed and the reader reloaded.

/* global copyToClipboard, dataChanged, deletionValue, documentProblem, knownFields, runDbGroup,
   selectContents, unstoredFields, waitingIn, whileBusy */
/* exported initDocumentDialog, openDocumentDialog */

// The document on show: { doc, title, db, field (the one it is found by, '' for none), noEdit
// (why it cannot be edited), changed(outcome) (for the place that showed it, after a save that
// changed the indexer's data) }. Its value by `field` is taken once, when it opens.
let dialogShown = null;
let dialogSaving = false;

const dialogPart = (id) => document.getElementById(id);

function editableValue(shown) {
    return shown.field ? deletionValue(shown.doc, shown.field) : null;
}

function showDialogMode(editing) {
    dialogPart('doc-dialog-json').classList.toggle('d-none', editing);
    dialogPart('doc-dialog-editor').classList.toggle('d-none', !editing);
    dialogPart('doc-dialog-save-btn').classList.toggle('d-none', !editing);
    dialogPart('doc-dialog-copy-btn').classList.toggle('d-none', editing);
    const canEdit = editableValue(dialogShown) !== null;
    dialogPart('doc-dialog-edit-btn').classList.toggle('d-none', editing || !canEdit);
    dialogPart('doc-dialog-note').textContent = canEdit ? '' : dialogShown.noEdit;
    if (editing) {
        showUnstoredFields();
        checkEditedText();
        dialogPart('doc-edit-text').focus();
    }
}

// The indexer gives back only stored fields, so the editor cannot show the others; the save
// replaces the whole document, and they are empty after it unless written in again.
function showUnstoredFields() {
    const names = unstoredFields(knownFields(dialogShown.db));
    const note = dialogPart('doc-edit-unstored');
    note.textContent = names.length
        ? `Not stored by the indexer, so not shown here and empty after the save unless written in: ${names.join(', ')}`
        : '';
    note.classList.toggle('d-none', names.length === 0);
}

// `shown` as above; `edit` opens it in the editor.
function openDocumentDialog(shown, { edit = false } = {}) {
    const dialog = bootstrap.Modal.getOrCreateInstance(dialogPart('doc-dialog'));
    // A save under way keeps its text and its outcome on show.
    if (dialogSaving) {
        dialog.show();
        return;
    }
    dialogShown = shown;
    dialogPart('doc-dialog-title').textContent = shown.title;
    const text = JSON.stringify(shown.doc, null, 2);
    dialogPart('doc-dialog-json').textContent = text;
    dialogPart('doc-edit-text').value = text;
    dialogPart('doc-dialog-outcome').replaceChildren();
    dialog.show();
    showDialogMode(edit && editableValue(shown) !== null);
}

// The edited document, or why it cannot be saved.
function editedDocument() {
    let doc;
    try {
        doc = JSON.parse(dialogPart('doc-edit-text').value);
    } catch (error) {
        return { problem: `Not JSON: ${error.message}` };
    }
    const fields = knownFields(dialogShown.db);
    const problem = documentProblem(doc, fields);
    if (problem) return { problem: `Not saved as it is: ${problem}` };
    return { doc, fits: fields ? `Fits the schema of ${dialogShown.db}` : 'Valid JSON; the page has no schema to check it against, so the indexer will' };
}

function checkEditedText() {
    const { problem, fits } = editedDocument();
    const check = dialogPart('doc-edit-check');
    check.textContent = problem || fits;
    check.classList.toggle('text-danger-emphasis', Boolean(problem));
    dialogPart('doc-edit-text').setAttribute('aria-invalid', String(Boolean(problem)));
}

function showOutcome(kind, text) {
    const box = document.createElement('div');
    box.className = `alert alert-${kind} small mb-0`;
    box.textContent = text;
    dialogPart('doc-dialog-outcome').replaceChildren(box);
}

function saveEditedDocument() {
    const { doc, problem } = editedDocument();
    if (problem) {
        checkEditedText();
        dialogPart('doc-edit-text').focus();
        return undefined;
    }
    const shown = dialogShown;
    const { db, field } = shown;
    const value = editableValue(shown);
    if (!confirm(`Replace the document whose ${field} is "${value}" in database "${db}"? `
        + `Every document whose ${field} is "${value}" is deleted and the edited one added in their place.`)) {
        return undefined;
    }
    dialogSaving = true;
    // unchanged, saved, uncommitted (saved, the commit failed) or lost (deleted, not added).
    let outcome = 'unchanged';
    const outcomeBox = dialogPart('doc-dialog-outcome');
    return whileBusy(dialogPart('doc-dialog-save-btn'), () => runDbGroup('document edit', async (operation) => {
        outcomeBox.replaceChildren(operation.statusLine('Saving...'));
        try {
            await operation.call('db.select', { name: db });
            await operation.call('doc.delete', { field, value });
        } catch (error) {
            showOutcome('danger', `Not saved: ${error.message}. The document is unchanged.`);
            return;
        }
        // Once the deletion is accepted, the rest runs to its answer whatever Cancel says, so that
        // the old document is never left deleted without a word on the new one.
        const call = (method, params) => operation.call(method, params, { abortable: false });
        try {
            await call('doc.add_batch', { documents: [doc] });
        } catch (error) {
            outcome = 'lost';
            // The deletion is made final, so that what the message says holds whoever commits next.
            let unsettled = '';
            try {
                await call('index.commit');
                await call('index.reload');
            } catch (commitError) {
                unsettled = ` The deletion is not committed either: ${commitError.message}.`;
            }
            showOutcome('danger', `The old document is gone and the new one was not added: ${error.message}.${unsettled} `
                + 'The edited text is kept here: correct it if need be and save again to add it.');
            return;
        }
        try {
            await call('index.commit');
            await call('index.reload');
            outcome = 'saved';
        } catch (error) {
            outcome = 'uncommitted';
            showOutcome('warning', `Saved, but not yet searchable: ${error.message}`);
        }
    }, waitingIn(outcomeBox)).catch((error) => {
        // Cancelled while it waited for its turn.
        showOutcome('danger', `Not saved: ${error.message}. The document is unchanged.`);
    }).finally(() => {
        dialogSaving = false;
        if (outcome === 'unchanged') return;
        const dialog = bootstrap.Modal.getOrCreateInstance(dialogPart('doc-dialog'));
        if (outcome === 'saved') {
            dialog.hide();
            shown.changed({ ok: true, text: `Saved the document whose ${field} is "${value}" in ${db}` });
        } else {
            // Closed meanwhile, the dialog comes back with what the operator wrote and what happened.
            dialog.show();
            outcomeBox.focus();
            shown.changed({ ok: false });
        }
        dataChanged();
    }));
}

function copyShownDocument() {
    const json = dialogPart('doc-dialog-json');
    const text = JSON.stringify(dialogShown.doc, null, 2);
    return copyToClipboard(text, dialogPart('doc-dialog-note'), () => selectContents(json), 'the document');
}

function initDocumentDialog() {
    // The framework gives the dialog the keyboard once it is shown; the editor takes it from there.
    dialogPart('doc-dialog').addEventListener('shown.bs.modal', () => {
        if (!dialogPart('doc-dialog-editor').classList.contains('d-none')) dialogPart('doc-edit-text').focus();
    });
    dialogPart('doc-dialog-edit-btn').addEventListener('click', () => showDialogMode(true));
    dialogPart('doc-dialog-save-btn').addEventListener('click', saveEditedDocument);
    dialogPart('doc-dialog-copy-btn').addEventListener('click', copyShownDocument);
    dialogPart('doc-edit-text').addEventListener('input', checkEditedText);
}
