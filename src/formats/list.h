// Every data format, one line each: the Format object its own file defines.
#define VORPAK_FORMATS(X) \
  X(csvFormat)            \
  X(vorpFormat)           \
  X(jsonHashFormat)       \
  X(jsonArrayFormat)      \
  X(jsonMultiFormat)      \
  X(atlasFormat)          \
  X(xmlFormat)            \
  X(cssFormat)
