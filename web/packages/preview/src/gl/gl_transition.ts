// Shaders of the gl-transitions collection, wrapped as the collection expects: the outgoing
// picture read by getFromColor, the incoming by getToColor, `progress` and `ratio` given.
import type { EffectParams, GlslType } from "@fennlow/engine";
import type { Program } from "./gpu";

const HEAD = `#version 300 es
precision highp float;
in vec2 vUv;
out vec4 outColor;
uniform sampler2D uA;
uniform sampler2D uB;
uniform float progress;
uniform float ratio;
vec4 getFromColor(vec2 uv) { return texture(uA, uv); }
vec4 getToColor(vec2 uv) { return texture(uB, uv); }
`;

const LINEAR = "vec4 transition(vec2 uv) { return mix(getFromColor(uv), getToColor(uv), progress); }\n";

/** The whole fragment shader; without a text, a linear mix by progress. */
export function glTransitionShader(text: string | undefined): string {
  // The collection writes for GLSL ES 1.0; the few names that changed are mapped.
  const body = text === undefined ? LINEAR : text.replace(/\btexture2D\s*\(/g, "texture(");
  return HEAD + body + "\nvoid main() { outColor = transition(vUv); }\n";
}

const vec = (v: unknown, n: number): number[] => {
  const a = Array.isArray(v) ? v : [];
  return Array.from({ length: n }, (_, i) => (typeof a[i] === "number" ? a[i] : 0));
};

/** Sets the shader's own uniforms from the transition's parameters by their declared types. */
export function setGlUniforms(gl: WebGL2RenderingContext, p: Program, types: Record<string, GlslType>, values: EffectParams): void {
  for (const [name, type] of Object.entries(types)) {
    const loc = p.loc(name);
    if (loc === null) continue;
    const v = values[name];
    switch (type) {
      case "float":
        gl.uniform1f(loc, typeof v === "number" ? v : 0);
        break;
      case "int":
        gl.uniform1i(loc, Math.round(typeof v === "number" ? v : 0));
        break;
      case "bool":
        gl.uniform1i(loc, v === true || v === 1 ? 1 : 0);
        break;
      case "vec2":
        gl.uniform2fv(loc, vec(v, 2));
        break;
      case "vec3":
        gl.uniform3fv(loc, vec(v, 3));
        break;
      case "vec4":
        gl.uniform4fv(loc, vec(v, 4));
        break;
      case "ivec2":
        gl.uniform2iv(loc, vec(v, 2).map(Math.round));
        break;
    }
  }
}
