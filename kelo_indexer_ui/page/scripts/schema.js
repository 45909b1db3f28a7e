// The selected database's schema as the page last read it, and what the page tells from a schema:
// the fields that name a document, the columns a table of hits offers, and whether a document
// fits the fields before it is sent.

/* global pageState */
/* exported deletionValue, documentProblem, hitColumns, identifyingFields, knownFields, rememberSchema, unstoredFields */

const fieldTypeOf = (field) => String(field.type || field.field_type || '');

// A schema.get result's fields that have a name; anything else in the list is left out.
function schemaFields(schema) {
    const fields = schema && Array.isArray(schema.fields) ? schema.fields : [];
    return fields.filter((field) => field && typeof field === 'object' && typeof field.name === 'string' && field.name);
}

// Kept as the overview or the document browser read it; schemas do not change, so the last
// reading of the selected database's holds until another database is selected.
function rememberSchema(db, schema) {
    if (db === pageState.selectedDb) pageState.schema = { db, fields: schemaFields(schema) };
}

// The fields of `db`, or null when the page has not read its schema.
function knownFields(db) {
    return pageState.schema.db === db && db !== '' ? pageState.schema.fields : null;
}

// The schema's str fields that a term matches exactly and that come back in the documents,
// `id` first.
function identifyingFields(schema) {
    const names = (schema && Array.isArray(schema.fields) ? schema.fields : [])
        .filter((f) => f && (f.type || f.field_type) === 'str' && f.stored !== false && f.indexed !== false)
        .map((f) => String(f.name));
    return [...names.filter((name) => name === 'id'), ...names.filter((name) => name !== 'id')];
}

// The value that names `doc` by `field`, or null when it has none that doc.delete accepts.
function deletionValue(doc, field) {
    if (!field || !doc || typeof doc !== 'object' || !Object.hasOwn(doc, field)) return null;
    const value = doc[field];
    return typeof value === 'string' || Number.isFinite(value) ? value : null;
}

// The columns of a table of hits, in their default order: the schema's stored fields, then any
// other name the documents carry, shown; then the fields the indexer does not store, which never
// come back, hidden. `fields` is null when the schema is unknown.
function hitColumns(fields, docs) {
    const schema = fields || [];
    const stored = schema.filter((f) => f.stored !== false).map((f) => f.name);
    const unstored = unstoredFields(fields);
    const named = new Set([...stored, ...unstored]);
    const others = [];
    for (const doc of docs) {
        if (!doc || typeof doc !== 'object' || Array.isArray(doc)) continue;
        for (const name of Object.keys(doc)) {
            if (!named.has(name)) {
                named.add(name);
                others.push(name);
            }
        }
    }
    return [
        ...[...stored, ...others].map((name) => ({ name, shown: true })),
        ...unstored.filter((name) => !others.includes(name)).map((name) => ({ name, shown: false })),
    ];
}

// The names of the fields the indexer does not store, which never come back in a document;
// none when the schema is unknown (`fields` null).
function unstoredFields(fields) {
    return (fields || []).filter((f) => f.stored === false).map((f) => f.name);
}

// Whether a value can go into a field of `type` as a document carries it; a type the page does
// not know is left to the indexer.
function fitsType(value, type) {
    switch (type) {
    case 'text': case 'str': case 'ip': case 'bytes': return typeof value === 'string';
    case 'date': return typeof value === 'string' || Number.isSafeInteger(value);
    case 'bool': return typeof value === 'boolean';
    case 'u64': return Number.isSafeInteger(value) && value >= 0;
    case 'i64': return Number.isSafeInteger(value);
    case 'f64': return typeof value === 'number';
    default: return true;
    }
}

// Why `doc` would not fit `fields`, or null when it would; with no schema known, only its shape
// is checked and the indexer judges the rest. A null value leaves a field empty.
function documentProblem(doc, fields) {
    if (doc === null || typeof doc !== 'object' || Array.isArray(doc)) return 'a document must be a JSON object';
    if (!fields) return null;
    const byName = new Map(fields.map((field) => [field.name, field]));
    for (const [name, value] of Object.entries(doc)) {
        const field = byName.get(name);
        if (!field) return `field "${name}" is not in the schema`;
        const type = fieldTypeOf(field);
        if (value !== null && !fitsType(value, type)) return `field "${name}" needs a value of type ${type}`;
    }
    return null;
}
