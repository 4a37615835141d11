export const vendor = "v";
