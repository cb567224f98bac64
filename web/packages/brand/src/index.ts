// Product marks shared by the page and the native icons.
export const PRODUCT_NAME = "Fennlow";
export const ACCENT = "#ff6a3d";
