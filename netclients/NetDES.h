// DES (FIPS 46) encryption and decryption of one 8-byte block.
#pragma once

// Input, Output and Key are 8 bytes each; Input and Output may be the same buffer. The key's parity
// bits are ignored.
void DES(const unsigned char* Input, unsigned char* Output, const unsigned char* Key, bool Encrypt);
