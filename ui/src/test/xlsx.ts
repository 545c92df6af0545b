import { strFromU8, unzipSync } from "fflate";

export interface ReadCell {
  /** "missing": the file has no cell there at all. */
  type: "number" | "text" | "missing";
  value: number | string | null;
}

export interface ReadSheet {
  sheetNames: string[];
  widths: Array<{ min: number; max: number; width: number }>;
  /** Rows of eight cells; a cell the file leaves out reads as missing. */
  rows: ReadCell[][];
  styled: boolean;
  formulas: boolean;
  frozen: boolean;
}

const MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

function xml(files: Record<string, Uint8Array>, name: string): Document {
  if (!files[name]) throw new Error(`the workbook has no ${name}`);
  return new DOMParser().parseFromString(strFromU8(files[name]), "application/xml");
}

const columnIndex = (ref: string) =>
  [...ref.replace(/\d+$/, "")].reduce((n, letter) => n * 26 + letter.charCodeAt(0) - 64, 0) - 1;

/** Undoes the format's escape of characters XML cannot carry (_xHHHH_). */
const unescapeCellText = (text: string) => text.replace(/_x([0-9A-Fa-f]{4})_/g, (_m, hex: string) => String.fromCharCode(parseInt(hex, 16)));

/** Reads a workbook back the way a spreadsheet program would: zip, workbook, shared strings, sheet. */
export function readWorkbook(bytes: Uint8Array): ReadSheet {
  const files = unzipSync(bytes);
  const workbook = xml(files, "xl/workbook.xml");
  const sheetNames = [...workbook.getElementsByTagNameNS(MAIN_NS, "sheet")].map((s) => s.getAttribute("name") ?? "");
  const shared = files["xl/sharedStrings.xml"]
    ? [...xml(files, "xl/sharedStrings.xml").getElementsByTagNameNS(MAIN_NS, "si")].map((si) => si.textContent ?? "")
    : [];
  const sheet = xml(files, "xl/worksheets/sheet1.xml");
  const widths = [...sheet.getElementsByTagNameNS(MAIN_NS, "col")].map((col) => ({
    min: Number(col.getAttribute("min")),
    max: Number(col.getAttribute("max")),
    width: Number(col.getAttribute("width")),
  }));
  const rows = [...sheet.getElementsByTagNameNS(MAIN_NS, "row")].map((row) => {
    const cells: ReadCell[] = Array.from({ length: 8 }, () => ({ type: "missing", value: null }));
    for (const c of row.getElementsByTagNameNS(MAIN_NS, "c")) {
      const t = c.getAttribute("t");
      const v = c.getElementsByTagNameNS(MAIN_NS, "v")[0]?.textContent ?? "";
      const index = columnIndex(c.getAttribute("r") ?? "");
      if (t === "s") cells[index] = { type: "text", value: unescapeCellText(shared[Number(v)]) };
      else if (t === "inlineStr" || t === "str") cells[index] = { type: "text", value: c.textContent ?? "" };
      else if (t === null || t === "n") cells[index] = { type: "number", value: Number(v) };
      else throw new Error(`unexpected cell type ${t}`);
    }
    return cells;
  });
  const cells = [...sheet.getElementsByTagNameNS(MAIN_NS, "c")];
  return {
    sheetNames,
    widths,
    rows,
    styled: cells.some((c) => c.hasAttribute("s") && c.getAttribute("s") !== "0"),
    formulas: sheet.getElementsByTagNameNS(MAIN_NS, "f").length > 0,
    frozen: sheet.getElementsByTagNameNS(MAIN_NS, "pane").length > 0,
  };
}
