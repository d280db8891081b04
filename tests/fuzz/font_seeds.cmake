# TrueType fonts of fonts-freefont-ttf cut down to a few characters at test time into
# <build>/fuzz/seeds/fonts; the font target then runs each once. Fuzz e.g.
#   fuzz/mrv_pades_font corpus/ fuzz/seeds/fonts
mrv_fuzz_seeds(fonts font_seeds.sh font_fuzz_seeds)
mrv_fuzz_replay(mrv_pades_font_seeds mrv_pades_font "\"${CMAKE_CURRENT_BINARY_DIR}/seeds/fonts\"/*"
  FIXTURE font_fuzz_seeds)
