# Ciphertext made with openssl from the test PKI's RSA certificate and the targets' fixed
# keys at test time into <build>/fuzz/seeds/decrypt/{mrv,mrvx}; the decryption targets then
# run each once. Fuzz e.g.
#   fuzz/mrv_decrypt corpus/ fuzz/seeds/decrypt/mrv
mrv_fuzz_seeds(decrypt decrypt_seeds.sh decrypt_fuzz_seeds)
foreach(pair mrv_decrypt:mrv mrvx_decrypt_key:mrvx)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 target)
  list(GET pair 1 folder)
  mrv_fuzz_replay(${target}_seeds ${target} "\"${CMAKE_CURRENT_BINARY_DIR}/seeds/decrypt/${folder}\"/*"
    FIXTURE decrypt_fuzz_seeds)
endforeach()
