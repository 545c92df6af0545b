export * from "./platform";
export { createHostPlatform } from "./hostPlatform";
export { PlatformProvider, usePlatform } from "./PlatformContext";
