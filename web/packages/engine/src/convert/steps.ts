// The records a compiled conversion is made of, as the native queue receives them.

export interface ConvertStep {
  label: string;
  args: string[];
  duration: number;
  weight: number;
  measure?: "loudness";
}

export type ConvertFile = { name: string; text: string } | { name: string; copyFrom: string };

/** What a builder of one operation answers. */
export interface BuiltJob {
  steps: ConvertStep[];
  files: ConvertFile[];
  duration: number;
  /** The chosen video encoder, "copy" for a picture copy; undefined when none. */
  encoder?: { name: string; hardware: boolean };
}
