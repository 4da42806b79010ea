/*
 * Turns a pack method and the options' filter setting into the filter set and LZ level a build
 * uses.
 */
#include "pack/package_options.h"

uint32_t FiltersOf(PackMethod method, uint32_t setting) {
  if (method == PACK_STORE) return FILTERS_NONE;
  // An explicit setting overrides the method's choice, keeping only bits within FILTERS_ALL; store
  // still gets none.
  if (setting != FILTERS_BY_METHOD) return setting & FILTERS_ALL;
  return method >= PACK_FILTERS_FROM ? FILTERS_ALL : FILTERS_NONE;
}

int LzLevelOf(PackMethod method) {
  if (method == PACK_STORE) return 0;
  if (method == PACK_PPM || method == PACK_ULTRA) return LZ_LEVEL_BEST;
  if (method < LZ_LEVEL_MIN || method > LZ_LEVEL_MAX) return LZ_LEVEL_DEFAULT;
  return int(method);
}
