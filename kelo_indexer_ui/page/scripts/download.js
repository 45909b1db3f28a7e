// Files the page hands the operator: made in the browser from text, saved through a link to an
// object URL, so that nothing is asked of any server for them.

/* exported saveFile */

// Saves `parts` (strings) as the file `name` of media type `type`.
function saveFile(name, parts, type) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob(parts, { type }));
    link.download = name;
    link.click();
    // The download has read the file long before; until then the object URL must stay.
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}
