mrv_fuzzer(certmgr_attributes DEPS certmgr)
