import { describe, expect, it } from "vitest";
import { archiveKind, sourceNameOf, splitDropped, splitPickedFiles } from "./sources";

describe("archiveKind", () => {
  it.each([
    ["/a/b.rar", "rar"],
    ["/a/B.RAR", "rar"],
    ["/a/b.tar.rar", "rar"],
    ["/a/b.rar.zip", "zip"],
    ["/a/b.Zip", "zip"],
    ["/a/noextension", "zip"],
  ])("%s is %s", (path, kind) => {
    expect(archiveKind(path)).toBe(kind);
  });
});

describe("sourceNameOf", () => {
  it.each([
    ["/home/u/发票/一月", "一月"],
    ["C:\\票据\\二月", "二月"],
    ["/home/u/mixed\\name.zip", "name.zip"],
    ["/home/u/trailing/", "/home/u/trailing/"],
    ["plain", "plain"],
  ])("%s is named %s", (path, name) => {
    expect(sourceNameOf(path)).toBe(name);
  });
});

describe("splitPickedFiles", () => {
  it.each([
    ["nothing", null, null],
    ["an empty list", [], null],
    ["PDFs and a ZIP: only the ZIP", ["/a.pdf", "/b.ZIP", "/c.pdf"], { type: "archive", paths: ["/b.ZIP"] }],
    ["two archives: the first", ["/x.rar", "/y.zip"], { type: "archive", paths: ["/x.rar"] }],
    ["PDFs in any case", ["/a.PDF", "/b.txt", "/c.pdf"], { type: "pdf", paths: ["/a.PDF", "/c.pdf"] }],
    ["no PDF and no archive", ["/a.txt"], null],
    ["a single path", "/a.pdf", { type: "pdf", paths: ["/a.pdf"] }],
  ])("%s", (_what, answer, expected) => {
    expect(splitPickedFiles(answer as string[] | string | null)).toEqual(expected);
  });
});

describe("splitDropped", () => {
  it.each([
    ["a folder and PDFs: the PDFs", ["/dir", "/a.pdf", "/b.pdf"], { type: "files", paths: ["/a.pdf", "/b.pdf"] }],
    ["two folders: the first", ["/one", "/two"], { type: "folder", path: "/one" }],
    ["an archive among PDFs", ["/a.pdf", "/b.Rar"], { type: "archive", path: "/b.Rar" }],
    ["a file that is neither: as a folder", ["/notes.txt"], { type: "folder", path: "/notes.txt" }],
    ["nothing", [], null],
  ])("%s", (_what, paths, expected) => {
    expect(splitDropped(paths)).toEqual(expected);
  });
});
