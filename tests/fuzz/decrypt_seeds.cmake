# Ciphertext made with openssl from the test PKI's RSA certificate and the targets' fixed
# keys at test time into <build>/fuzz/seeds/decrypt/{mrv,mrvx}; the decryption targets then
# run each once. Fuzz e.g.
#   fuzz/mrv_decrypt corpus/ fuzz/seeds/decrypt/mrv
mrv_fuzz_seeds(decrypt decrypt_seeds.sh decrypt_fuzz_seeds)
mrv_fuzz_replay_seeds(decrypt decrypt_fuzz_seeds TARGETS mrv_decrypt:mrv mrvx_decrypt_key:mrvx)
