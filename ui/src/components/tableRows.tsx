// The body rows of the record view's tables (the invoice list and the groups
// of the category view): each is one line of ROW_HEIGHT, its 1 px rule
// included, whatever its content, so that useVisibleRows knows where every
// row stands without measuring it.

/** The height of a body row. */
export const ROW_HEIGHT = 37;
/** A body cell: no padding of its own, the rule below it. */
export const ROW_CELL = "border-b border-gray-100 p-0";
/** One line, cut with an ellipsis: no cell's content reaches into its neighbour. */
export const ONE_LINE = "overflow-hidden text-ellipsis whitespace-nowrap";
/** The one block inside a body cell: 36 px high, its text on one line. */
export const ROW_LINE = `h-9 px-3 leading-9 ${ONE_LINE}`;

/** A row that holds the place of rows left out of the page. */
export function SpacerRow({ height, columns }: { height: number; columns: number }) {
  if (height <= 0) return null;
  return (
    <tr aria-hidden="true" style={{ height }}>
      <td colSpan={columns} className="p-0" />
    </tr>
  );
}
