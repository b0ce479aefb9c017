// The direct term of a metallic-roughness surface under one light: a Lambert diffuse lobe and a
// GGX specular lobe with the height-correlated Smith visibility and Schlick's Fresnel. The CPU
// reference in material.cpp follows the same steps in the same order.
const float QUOR_PI = 3.14159265358979;

float quor_perceptual_roughness(float perceptual) { return clamp(perceptual, 0.089, 1.0); }

vec3 quor_f0(vec3 base, float metallic, float reflectance) {
  return vec3(0.16 * reflectance * reflectance * (1.0 - metallic)) + base * metallic;
}

vec3 quor_direct_light(vec3 N, vec3 V, vec3 L, vec3 base, float perceptual, float metallic, float reflectance) {
  float NoL = clamp(dot(N, L), 0.0, 1.0);
  if (NoL <= 0.0) return vec3(0.0);
  vec3 H = normalize(L + V);
  float NoV = max(dot(N, V), 0.0001);
  float NoH = clamp(dot(N, H), 0.0, 1.0);
  float LoH = clamp(dot(L, H), 0.0, 1.0);
  float r = quor_perceptual_roughness(perceptual);
  float a = r * r;
  float a2 = a * a;
  float d_den = NoH * NoH * (a2 - 1.0) + 1.0;
  float D = a2 / (QUOR_PI * d_den * d_den);
  float lv = NoL * sqrt(NoV * NoV * (1.0 - a2) + a2);
  float ll = NoV * sqrt(NoL * NoL * (1.0 - a2) + a2);
  float Vis = 0.5 / (lv + ll);
  vec3 f0 = quor_f0(base, metallic, reflectance);
  float fw = pow(1.0 - LoH, 5.0);
  vec3 F = f0 + (vec3(1.0) - f0) * fw;
  vec3 specular = F * (D * Vis);
  vec3 diffuse = base * (1.0 - metallic) * (1.0 / QUOR_PI);
  return (diffuse + specular) * NoL;
}

// The clear coat over the base under one light: a GGX lobe of the coat's own roughness with
// Kelemen's visibility and a fixed 4 % reflectance at normal incidence, scaled by the coat's
// strength. x is its specular term (before the light's colour), y the fraction of the light it
// lets through to the base. Without a coat it is (0, 1), which leaves the base exactly as it is.
vec2 quor_clear_coat(vec3 N, vec3 V, vec3 L, float coat, float perceptual) {
  float NoL = clamp(dot(N, L), 0.0, 1.0);
  if (!(coat > 0.0) || NoL <= 0.0) return vec2(0.0, 1.0);
  vec3 H = normalize(L + V);
  float NoH = clamp(dot(N, H), 0.0, 1.0);
  float LoH = clamp(dot(L, H), 0.0, 1.0);
  float r = quor_perceptual_roughness(perceptual);
  float a = r * r;
  float a2 = a * a;
  float d_den = NoH * NoH * (a2 - 1.0) + 1.0;
  float D = a2 / (QUOR_PI * d_den * d_den);
  float Vis = 0.25 / max(LoH * LoH, 0.0001);
  float F = (0.04 + 0.96 * pow(1.0 - LoH, 5.0)) * coat;
  return vec2(D * Vis * F * NoL, 1.0 - F);
}
