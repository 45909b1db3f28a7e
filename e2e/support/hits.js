// What the tests of the views of hits share: a small shop whose values hold markup, and the table
// of hits as the operator reads it.
export const MARKUP = '<img src="x" onerror="window.pwned=1"><b>Blue</b>';
export const SHOP_FIELDS = [
  { name: 'id', type: 'str', stored: true, indexed: true },
  { name: 'title', type: 'text', stored: true, indexed: true },
  { name: 'price', type: 'f64', stored: true, indexed: true },
  { name: 'secret', type: 'str', stored: false, indexed: true },
];
export const SHOP_DOCS = [
  { id: 'a', title: `${MARKUP} widget`, price: 9.5, secret: 's' },
  { id: 'b', title: 'Red widget', price: 12 },
  { id: 'c', title: 'blue gadget', price: 3 },
  { id: 'd', title: 'Green thing' },
];

// The table of the Query pane, as the operator reads it.
export function hitTable(page, within = page.locator('#query-results')) {
  const table = within.getByRole('table');
  return {
    table,
    heads: table.getByRole('columnheader'),
    head: (name) => table.getByRole('columnheader').filter({ has: page.getByRole('button', { name, exact: true }) }),
    sortBy: (name) => table.getByRole('button', { name, exact: true }).click(),
    // The id column, in the order shown (a sort or a filter shows its rows before the event ends).
    ids: () => table.locator('.hit-block .hit-row').evaluateAll((rows) => rows.map((row) => row.children[2].textContent)),
    filter: within.getByRole('searchbox'),
    status: within.locator('.hit-table-view [role=status]'),
    columns: within.getByRole('button', { name: 'Columns' }),
    unsort: within.getByRole('button', { name: "Indexer's order" }),
  };
}

// The Table or JSON view of the hits in `scope` (a pane, or the document browser).
export async function chooseTable(scope, view = 'Table') {
  await scope.locator('label.btn', { hasText: view }).first().click();
}
