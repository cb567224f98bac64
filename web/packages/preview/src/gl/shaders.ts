// The compositor's own shaders: the layer (placement, crop, turn, grade, tables), the blur,
// the copy and the laying over.

export const LAYER_VERTEX = `#version 300 es
layout(location = 0) in vec2 aPos;
uniform vec2 uFrame;
uniform vec2 uCentre;
uniform vec2 uHalf;
uniform float uAngle;
out vec2 vUv;
void main() {
  vUv = aPos;
  vec2 local = (aPos * 2.0 - 1.0) * uHalf;
  float c = cos(uAngle);
  float s = sin(uAngle);
  vec2 p = uCentre + vec2(c * local.x - s * local.y, s * local.x + c * local.y);
  gl_Position = vec4(p.x / uFrame.x * 2.0 - 1.0, 1.0 - p.y / uFrame.y * 2.0, 0.0, 1.0);
}`;

export const LAYER_FRAGMENT = `#version 300 es
precision highp float;
precision highp sampler3D;
in vec2 vUv;
out vec4 outColor;
uniform sampler2D uTex;
uniform sampler2D uCurve;
uniform sampler2D uTable;
uniform sampler3D uLattice;
uniform bool uSrcUp;
uniform vec4 uCrop;
uniform int uRot;
uniform bool uSolid;
uniform vec4 uColour;
uniform vec2 uTexel;
uniform bool uGrade;
uniform float uExposure;
uniform float uBrightness;
uniform float uContrast;
uniform float uSaturation;
uniform vec3 uTemperature;
uniform float uTint;
uniform float uVignette;
uniform float uSharpen;
uniform bool uHasCurve;
uniform bool uHasTable;
uniform bool uHasLattice;
uniform float uLatSize;
uniform float uOpacity;
uniform bool uStraight;

vec2 stored(vec2 uv) {
  if (uRot == 90) return vec2(uv.y, 1.0 - uv.x);
  if (uRot == 180) return vec2(1.0 - uv.x, 1.0 - uv.y);
  if (uRot == 270) return vec2(1.0 - uv.y, uv.x);
  return uv;
}
vec4 at(vec2 s) {
  if (uSrcUp) s.y = 1.0 - s.y;
  return texture(uTex, s);
}
void main() {
  vec2 uv = uCrop.xy + vUv * uCrop.zw;
  vec2 s = stored(uv);
  vec4 src = uSolid ? uColour : at(s);
  vec3 c = src.rgb;
  if (uGrade) {
    if (uSharpen > 0.0 && !uSolid) {
      vec3 m = (at(s + vec2(uTexel.x, 0.0)).rgb + at(s - vec2(uTexel.x, 0.0)).rgb + at(s + vec2(0.0, uTexel.y)).rgb + at(s - vec2(0.0, uTexel.y)).rgb) * 0.25;
      c = c + uSharpen * (c - m);
    }
    c += uBrightness;
    c = (c - 0.5) * uContrast + 0.5;
    float l = dot(c, vec3(0.2126, 0.7152, 0.0722));
    c = mix(vec3(l), c, uSaturation);
    c *= exp2(uExposure);
    c *= uTemperature;
    c.g += uTint;
    c = clamp(c, 0.0, 1.0);
    if (uHasCurve) {
      vec3 k = c * (255.0 / 256.0) + 0.5 / 256.0;
      c = vec3(texture(uCurve, vec2(k.r, 0.5)).r, texture(uCurve, vec2(k.g, 0.5)).g, texture(uCurve, vec2(k.b, 0.5)).b);
    }
    if (uVignette > 0.0) {
      float d = length(vUv - 0.5) * 1.4142;
      float v = cos(min(uVignette * d, 1.5707));
      c *= v * v * v * v;
    }
  }
  if (uHasTable) {
    vec3 k = clamp(c, 0.0, 1.0) * (1023.0 / 1024.0) + 0.5 / 1024.0;
    c = vec3(texture(uTable, vec2(k.r, 0.5)).r, texture(uTable, vec2(k.g, 0.5)).g, texture(uTable, vec2(k.b, 0.5)).b);
  }
  if (uHasLattice) {
    vec3 k = clamp(c, 0.0, 1.0) * ((uLatSize - 1.0) / uLatSize) + 0.5 / uLatSize;
    c = texture(uLattice, k).rgb;
  }
  float a = src.a * uOpacity;
  outColor = uStraight ? vec4(c, a) : vec4(c * a, a);
}`;

export const COPY_FRAGMENT = `#version 300 es
precision highp float;
in vec2 vUv;
out vec4 outColor;
uniform sampler2D uTex;
uniform float uAlpha;
uniform bool uFlip;
void main() {
  outColor = texture(uTex, uFlip ? vec2(vUv.x, 1.0 - vUv.y) : vUv) * uAlpha;
}`;

export const BLUR_FRAGMENT = `#version 300 es
precision highp float;
in vec2 vUv;
out vec4 outColor;
uniform sampler2D uTex;
uniform vec2 uStep;
uniform float uSigma;
uniform float uRadius;
void main() {
  vec4 sum = vec4(0.0);
  float total = 0.0;
  for (int i = -12; i <= 12; i++) {
    float x = float(i) * uRadius / 12.0;
    float w = exp(-(x * x) / (2.0 * uSigma * uSigma));
    sum += texture(uTex, vUv + uStep * float(i)) * w;
    total += w;
  }
  outColor = sum / total;
}`;
