# PNG, JPEG and GIF files of every kind the appearance image decoders take, made at test time
# into <build>/fuzz/seeds/images; the image target then runs each once. Fuzz e.g.
#   fuzz/pades_image corpus/ fuzz/seeds/images
mrv_fuzz_seeds(images image_seeds.sh image_fuzz_seeds)
mrv_fuzz_replay(pades_image_seeds pades_image "\"${CMAKE_CURRENT_BINARY_DIR}/seeds/images\"/*"
  FIXTURE image_fuzz_seeds)
