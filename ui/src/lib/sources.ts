// How picked or dropped paths become a source of an analysis run.

export type ArchiveKind = "rar" | "zip";

export type PickedFiles = { type: "archive"; paths: [string] } | { type: "pdf"; paths: string[] };

export type DropAction =
  | { type: "archive"; path: string }
  | { type: "files"; paths: string[] }
  | { type: "folder"; path: string };

export function archiveKind(path: string): ArchiveKind {
  const pieces = path.toLowerCase().split(".");
  return pieces[pieces.length - 1] === "rar" ? "rar" : "zip";
}

const isArchive = (path: string) => /\.(zip|rar)$/.test(path.toLowerCase());
const isPdf = (path: string) => path.toLowerCase().endsWith(".pdf");

/** The last piece of a path split at "/" and "\", or the path itself when that is empty. */
export function sourceNameOf(path: string): string {
  const pieces = path.split(/[/\\]/);
  return pieces[pieces.length - 1] || path;
}

/** The file picker's answer: the first archive alone, else the PDFs, else nothing. */
export function splitPickedFiles(answer: string | string[] | null): PickedFiles | null {
  if (answer === null) return null;
  const paths = Array.isArray(answer) ? answer : [answer];
  const archive = paths.find(isArchive);
  if (archive !== undefined) return { type: "archive", paths: [archive] };
  const pdfs = paths.filter(isPdf);
  return pdfs.length > 0 ? { type: "pdf", paths: pdfs } : null;
}

/** Dropped paths: the first archive, else the PDFs, else the first path as a folder. */
export function splitDropped(paths: string[]): DropAction | null {
  if (paths.length === 0) return null;
  const archive = paths.find(isArchive);
  if (archive !== undefined) return { type: "archive", path: archive };
  const pdfs = paths.filter(isPdf);
  if (pdfs.length > 0) return { type: "files", paths: pdfs };
  return { type: "folder", path: paths[0] };
}

export const filesSourceName = (count: number) => `${count} 个文件`;
