/* Preloaded into a host, this stands in for the start of xmlsec1's OpenSSL back end and
 * refuses it, as a back end that cannot start does. */
int xmlSecOpenSSLInit(void);

int xmlSecOpenSSLInit(void) { return -1; }
