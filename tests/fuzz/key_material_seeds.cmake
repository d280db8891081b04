# Certificates, keys, requests, bundles and PKCS#12 files made with openssl from the test
# PKI at test time into <build>/fuzz/seeds/key-material/{param,memory-store}, each behind
# the selector byte of its target; the targets then run each once. Fuzz e.g.
#   fuzz/opensslext_param corpus/ fuzz/seeds/key-material/param
mrv_fuzz_seeds(key-material key_material_seeds.sh key_material_fuzz_seeds)
mrv_fuzz_replay_seeds(key-material key_material_fuzz_seeds
  TARGETS opensslext_param:param qorcrypt2_memory_store:memory-store)
