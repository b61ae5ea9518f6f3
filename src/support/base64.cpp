/*
 * Encodes bytes through OpenSSL into a string sized beforehand.
 */
#include "support/base64.h"

#include <openssl/evp.h>

namespace korvane {

std::string base64_encode(std::string_view bytes) {
    // Each started group of 3 bytes takes 4 characters: 4 bytes give 4 * (6 / 3) = 8.
    std::string encoded(4 * ((bytes.size() + 2) / 3), '\0');
    if (bytes.empty()) return encoded;
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    encoded.resize(static_cast<std::size_t>(written));
    return encoded;
}

}  // namespace korvane
