// Installer (CPI) signed data: an RS256 JSON Web Token over the installation
// data, made with the installer's key (PEM, or PKCS#12 with a password) and
// handed to registration as its three dot-separated parts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cbsd::sas {

inline constexpr size_t kCpiKeyCapacity = 10240;  // key text read from the key file

struct CpiSignedData {
    char protectedHeader[128];
    char encodedCpiSignedData[2048];
    char digitalSignature[1024];
};

// Signs installationJson with the key at keyPath into out (cleared by the
// caller).  0 on success; -1 when the token could not be encoded, split or
// stored; libjwt's error number when it refuses the algorithm or key.
// Messages go to standard error.
int32_t sign_cpi_data(const char* installationJson, const char* keyPath, const char* password,
                      CpiSignedData* out);

// Converts the PKCS#12 file at path into PEM text of its RSA private key
// ("-----BEGIN RSA PRIVATE KEY-----"), kept in buffer (at most capacity - 1
// characters, NUL-terminated) and in the file "<path>.tmp", which is left in
// place.  On failure the buffer stays zeroed.
void load_pkcs12_key(char* buffer, size_t capacity, const char* path, const char* password);

// Splits text in place at every delimiter character, skipping empty parts
// (as strtok does); stores at most maxParts part pointers and their number.
// An empty text or delimiter yields no parts.
void split_token(char* text, const char* delimiter, char** parts, int maxParts, int* count);

}  // namespace cbsd::sas
