// What the gl-transitions collection gives for each shader.

/** The GLSL types of the collection's uniforms. */
export type GlslType = "float" | "int" | "bool" | "vec2" | "vec3" | "vec4" | "ivec2";

/** One shader of the collection as the generated module holds it. */
export interface GlCollectionEntry {
  /** The collection's transition name. */
  source: string;
  author: string;
  licence: string;
  /** Uniforms with a declared default, in declaration order. */
  uniforms: [string, GlslType][];
  defaults: Record<string, number | boolean | number[]>;
}
