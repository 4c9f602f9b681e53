#include "sas/cpi_signature.h"

#include "cpi_key_fixture.h"
#include "support/test_util.h"

#include <gtest/gtest.h>
#include <jansson.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <string>
#include <vector>

namespace cbsd::sas {
namespace {

using test::cpi_key_path;
using test::file_exists;
using test::kCpiPassword;
using test::read_file;

constexpr const char* kInstallation =
    R"({"fccId":"FCC-1","cbsdSerialNumber":"SN-1","installationParam":{"latitude":30.5,)"
    R"("indoorDeployment":true,"antennaGain":5},"professionalInstallerData":{"cpiId":"c1"}})";

std::vector<unsigned char> base64url_decode(std::string text) {
    for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (text.size() % 4) text += '=';
    std::vector<unsigned char> out(text.size());
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) return {};
    size_t padding = text.size() - text.find_last_not_of('=') - 1;
    out.resize(static_cast<size_t>(n) - padding);
    return out;
}

std::string decoded_text(const char* part) {
    std::vector<unsigned char> bytes = base64url_decode(part);
    return std::string(bytes.begin(), bytes.end());
}

// Verifies the RS256 signature with the public key, independently of libjwt.
bool signature_verifies(const CpiSignedData& data, const std::string& publicKeyPath) {
    std::string signingInput = std::string(data.protectedHeader) + "." + data.encodedCpiSignedData;
    std::vector<unsigned char> signature = base64url_decode(data.digitalSignature);
    FILE* file = std::fopen(publicKeyPath.c_str(), "r");
    if (!file) return false;
    EVP_PKEY* key = PEM_read_PUBKEY(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (!key) return false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool ok = EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
              EVP_DigestVerify(context, signature.data(), signature.size(),
                               reinterpret_cast<const unsigned char*>(signingInput.data()),
                               signingInput.size()) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return ok;
}

bool payload_equals(const CpiSignedData& data, const char* expectedJson) {
    json_t* payload = json_loads(decoded_text(data.encodedCpiSignedData).c_str(), 0, nullptr);
    json_t* expected = json_loads(expectedJson, 0, nullptr);
    bool equal = payload && expected && json_equal(payload, expected);
    json_decref(payload);
    json_decref(expected);
    return equal;
}

class CpiSignatureTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(test::make_cpi_keys()); }

    int32_t sign(const std::string& keyName, const char* password, std::string* errors = nullptr) {
        std::memset(&data, 0, sizeof data);
        testing::internal::CaptureStderr();
        int32_t result =
            sign_cpi_data(kInstallation, cpi_key_path(keyName).c_str(), password, &data);
        std::string captured = testing::internal::GetCapturedStderr();
        if (errors) *errors = captured;
        return result;
    }

    bool parts_empty() const {
        return data.protectedHeader[0] == '\0' && data.encodedCpiSignedData[0] == '\0' &&
               data.digitalSignature[0] == '\0';
    }

    CpiSignedData data{};
};

TEST_F(CpiSignatureTest, Pkcs1PemKeyIsUsedAsItIsAndSignsRs256) {
    ASSERT_EQ(0, sign("rsa_pkcs1.pem", ""));
    EXPECT_TRUE(signature_verifies(data, cpi_key_path("rsa_public.pem")));
    EXPECT_TRUE(payload_equals(data, kInstallation));
    json_t* header = json_loads(decoded_text(data.protectedHeader).c_str(), 0, nullptr);
    EXPECT_STREQ("RS256", json_string_value(json_object_get(header, "alg")));
    json_decref(header);
    EXPECT_FALSE(file_exists(cpi_key_path("rsa_pkcs1.pem.tmp")));
}

TEST_F(CpiSignatureTest, Pkcs8PemKeyIsUsedAsItIs) {
    ASSERT_EQ(0, sign("rsa_pkcs8.pem", "ignored"));
    EXPECT_TRUE(signature_verifies(data, cpi_key_path("rsa_public.pem")));
    EXPECT_TRUE(payload_equals(data, kInstallation));
    EXPECT_FALSE(file_exists(cpi_key_path("rsa_pkcs8.pem.tmp")));
}

TEST_F(CpiSignatureTest, Pkcs12KeyIsConvertedAndTheTemporaryPemIsLeftInPlace) {
    ASSERT_EQ(0, sign("rsa.p12", kCpiPassword));
    EXPECT_TRUE(signature_verifies(data, cpi_key_path("rsa_public.pem")));
    EXPECT_TRUE(payload_equals(data, kInstallation));

    std::string temporary = read_file(cpi_key_path("rsa.p12.tmp"));
    EXPECT_EQ(0u, temporary.find("-----BEGIN RSA PRIVATE KEY-----"));
    EXPECT_EQ(std::string::npos, temporary.find("ENCRYPTED"));
    // The same key as the original, unencrypted.
    std::string fromTemporary =
        test::shell("openssl pkey -in " + cpi_key_path("rsa.p12.tmp") + " -pubout");
    EXPECT_EQ(read_file(cpi_key_path("rsa_public.pem")), fromTemporary);
}

// libjwt is handed as many key bytes as the key file had.  A PKCS#12 file
// without a certificate is smaller than the PEM text it converts to, so the
// key is cut short and signing fails; with its certificate it is larger.
TEST_F(CpiSignatureTest, KeyLengthIsTheSizeOfTheFileAsRead) {
    ASSERT_LT(read_file(cpi_key_path("rsa_nocert.p12")).size(),
              test::shell("openssl pkey -in " + cpi_key_path("rsa_pkcs8.pem") + " -traditional").size());
    std::string errors;
    EXPECT_EQ(-1, sign("rsa_nocert.p12", kCpiPassword, &errors));
    EXPECT_NE(std::string::npos, errors.find("Error: jwt encode failed.\n\n"));
    EXPECT_TRUE(parts_empty());
    // The conversion itself succeeded.
    EXPECT_EQ(0u, read_file(cpi_key_path("rsa_nocert.p12.tmp")).find("-----BEGIN RSA PRIVATE KEY-----"));
}

TEST_F(CpiSignatureTest, Pkcs12WithWrongPasswordReportsParseErrorAndLeavesPartsEmpty) {
    std::string errors;
    EXPECT_NE(0, sign("rsa.p12", "wrong-password", &errors));
    EXPECT_NE(std::string::npos,
              errors.find("Error: parse " + cpi_key_path("rsa.p12") + " error.\n\n"));
    EXPECT_TRUE(parts_empty());
}

TEST_F(CpiSignatureTest, Pkcs12WithEcKeyIsRefusedAsNotRsa) {
    std::string errors;
    EXPECT_NE(0, sign("ec.p12", kCpiPassword, &errors));
    EXPECT_NE(std::string::npos, errors.find("Error: failed to get RSA key!\n"));
    EXPECT_TRUE(parts_empty());
}

TEST_F(CpiSignatureTest, FileThatIsNeitherPemNorPkcs12ReportsReadError) {
    ASSERT_TRUE(test::write_file(cpi_key_path("garbage.bin"), std::string(600, 'x')));
    std::string errors;
    EXPECT_NE(0, sign("garbage.bin", kCpiPassword, &errors));
    EXPECT_NE(std::string::npos,
              errors.find("Error: read " + cpi_key_path("garbage.bin") + " error.\n\n"));
    EXPECT_NE(std::string::npos, errors.find("Error: jwt encode failed.\n\n"));
    EXPECT_TRUE(parts_empty());
}

TEST_F(CpiSignatureTest, EmptyKeyFileGivesUnsignedTokenThatFailsTheSplit) {
    ASSERT_TRUE(test::write_file(cpi_key_path("empty.pem"), ""));
    std::string errors;
    EXPECT_EQ(-1, sign("empty.pem", kCpiPassword, &errors));
    EXPECT_NE(std::string::npos, errors.find("Error: jwt split failed.\n\n"));
    EXPECT_TRUE(parts_empty());
}

TEST_F(CpiSignatureTest, LoadPkcs12KeyFillsBufferWithPemText) {
    char buffer[kCpiKeyCapacity + 1];
    std::memset(buffer, 'z', sizeof buffer);
    load_pkcs12_key(buffer, sizeof buffer, cpi_key_path("rsa.p12").c_str(), kCpiPassword);
    std::string text(buffer);
    EXPECT_EQ(0u, text.find("-----BEGIN RSA PRIVATE KEY-----"));
    EXPECT_EQ(read_file(cpi_key_path("rsa.p12.tmp")), text);
}

TEST_F(CpiSignatureTest, LoadPkcs12KeyOfMissingFileLeavesBufferZeroed) {
    char buffer[64];
    std::memset(buffer, 'z', sizeof buffer);
    testing::internal::CaptureStderr();
    load_pkcs12_key(buffer, sizeof buffer, "/root/sas/cert/cpiKey/absent.p12", kCpiPassword);
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos,
              errors.find("Error: failed to open /root/sas/cert/cpiKey/absent.p12.\n\n"));
    for (char c : buffer) EXPECT_EQ('\0', c);
}

TEST_F(CpiSignatureTest, LoadPkcs12KeyTooSmallBufferKeepsItTerminated) {
    char buffer[32];
    load_pkcs12_key(buffer, sizeof buffer, cpi_key_path("rsa.p12").c_str(), kCpiPassword);
    EXPECT_EQ(31u, std::strlen(buffer));
    EXPECT_EQ(0, std::strncmp(buffer, "-----BEGIN RSA PRIVATE KEY-----", 31));
}

TEST_F(CpiSignatureTest, PayloadTooLongForItsPartIsRefusedWhole) {
    std::string big = R"({"fccId":")" + std::string(1800, 'F') + R"("})";
    std::memset(&data, 0, sizeof data);
    testing::internal::CaptureStderr();
    int32_t result = sign_cpi_data(big.c_str(), cpi_key_path("rsa_pkcs1.pem").c_str(), "", &data);
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(-1, result);
    EXPECT_NE(std::string::npos, errors.find("Error: jwt part too long.\n\n"));
    EXPECT_TRUE(parts_empty());
}

TEST(SplitToken, SplitsAtEveryDelimiterSkippingEmptyParts) {
    char text[] = "..aa..bb.cc.";
    char* parts[4] = {};
    int count = -1;
    split_token(text, ".", parts, 4, &count);
    ASSERT_EQ(3, count);
    EXPECT_STREQ("aa", parts[0]);
    EXPECT_STREQ("bb", parts[1]);
    EXPECT_STREQ("cc", parts[2]);
}

TEST(SplitToken, StopsAtTheGivenNumberOfParts) {
    char text[] = "a.b.c.d.e";
    char* parts[3] = {};
    int count = 0;
    split_token(text, ".", parts, 3, &count);
    EXPECT_EQ(3, count);
    EXPECT_STREQ("c", parts[2]);
}

TEST(SplitToken, EmptyTextOrDelimiterYieldsNothing) {
    char empty[] = "";
    char text[] = "a.b";
    char* parts[3] = {};
    int count = 7;
    split_token(empty, ".", parts, 3, &count);
    EXPECT_EQ(0, count);
    split_token(text, "", parts, 3, &count);
    EXPECT_EQ(0, count);
    EXPECT_STREQ("a.b", text);
}

}  // namespace
}  // namespace cbsd::sas
