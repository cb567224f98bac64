// Records of the transitions catalogue.
import type { GlslType } from "./gl_types";

/** Categories of the built-in transitions. */
export type BuiltinCategory = "dissolve" | "wipe" | "slide" | "shape" | "zoom" | "blur";

/** Categories of the gl-transitions collection. */
export type GlCategory =
  "shapes and patterns" | "light and colour" | "motion and 3D" | "wipe and slide" | "distort" | "zoom" | "blur" | "glitch";

export type TransitionCategory = BuiltinCategory | GlCategory;

/** A control of a collection transition: one uniform of its shader with a declared default. */
export interface TransitionParam {
  /** The uniform's name. */
  key: string;
  name: string;
  type: "number" | "boolean" | "rgba" | "vector";
  /** The vector's length, for "rgba" and "vector". */
  size?: number;
  /** True for int and ivec2 uniforms. */
  integer?: boolean;
  default: number | boolean | number[];
  /** "number" only. */
  min?: number;
  max?: number;
  step?: number;
}

/** A transition of the catalogue. */
export interface TransitionDef {
  /** The kind stored in a clip's `transitionIn.kind`. */
  id: string;
  name: string;
  category: TransitionCategory;
  params: TransitionParam[];
  /** category + ":" + id. */
  thumbnail: string;
  /** "xfade:" + the ffmpeg transition name, or "gl:" + id. */
  preview: string;
  export: { xfade: string } | { frames: true };
  /** Attribution and licence of a collection shader. */
  author?: string;
  licence?: string;
}

/** A transition of the gl-transitions collection. */
export interface GlTransitionDef extends TransitionDef {
  /** The collection's transition name. */
  source: string;
  author: string;
  licence: string;
  /** GLSL type by uniform, in the shader's declaration order. */
  uniforms: Record<string, GlslType>;
}
