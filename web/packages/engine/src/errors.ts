// The engine's error classes. Each carries one whole sentence for the user as its message,
// which callers show unchanged.

/** Reading a project failed. */
export class ProjectError extends Error {
  override readonly name = "ProjectError";
}

/** A ".cube" LUT could not be read, or a grade's LUT or look could not be found. */
export class LutError extends Error {
  override readonly name = "LutError";
}

/** An export cannot be set up or compiled (the export compiler: a project and its settings in, one ffmpeg job out). */
export class ExportError extends Error {
  override readonly name = "ExportError";
}

/** An edit operation was refused; the project stays as it was. */
export class EditError extends Error {
  override readonly name = "EditError";
}

/** A conversion cannot be set up or compiled (the converter's engine). */
export class ConvertError extends Error {
  override readonly name = "ConvertError";
}
