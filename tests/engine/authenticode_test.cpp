/*
 * Signs small program files with certificates made on the spot and checks what is_trusted and
 * signer_of answer for them. The fixture points the platform's folders at a temporary root and
 * puts the test authority's certificate in the trust folder there. A test then writes a program,
 * has sign_detached place a signature beside it as a ".p7s" file, and asks both functions. The
 * folder setting is shared state outside the fixture, so it is saved before each test and put back
 * after it.
 */
#include "engine/authenticode.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <random>

#include "platform/security/codesign.h"
#include "platform/system/paths.h"
#include "support/answer_within.h"
#include "support/test_ca.h"

namespace app_lib::engine::authenticode {
namespace {

namespace fs = std::filesystem;
using test_support::CertificateOptions;
using test_support::KeyUse;
using test_support::SignatureForm;
using test_support::TestCa;
using test_support::TestCertificate;

class AuthenticodeTest : public ::testing::Test {
 protected:
  // The authority and the publisher are made once and shared by the tests of this suite, so a test
  // should issue new certificates from them and not alter them.
  static void SetUpTestSuite() {
    ca_ = new TestCa(TestCa::make("Corvantis Test Root"));
    publisher_ =
        new TestCertificate(ca_->issue({.common_name = "Contoso Tools Ltd", .organization = "Contoso"}));
  }
  static void TearDownTestSuite() {
    delete publisher_;
    delete ca_;
  }
  void SetUp() override {
    // Must come before set_folders, because TearDown puts this value back.
    saved_ = platform::folders();
    std::random_device rd;
    // Two random numbers in the name keep test runs that overlap out of each other's files.
    temp_ = fs::temp_directory_path() / ("corvantis-sign-" + std::to_string(rd()) + std::to_string(rd()));
    platform::Folders mine = saved_;
    mine.root = temp_ / "root";
    platform::set_folders(mine);
    // The trust folder is asked for only after the new root is set, so that the test certificate
    // goes under the temporary root.
    fs::create_directories(platform::codesign::trust_folder());
    ca_->certificate().write_cert_pem(platform::codesign::trust_folder() / "root.pem");
  }
  void TearDown() override {
    platform::set_folders(saved_);
    // With an error code, a folder that cannot be removed does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(temp_, ec);
  }
  fs::path program(const std::string& name, const std::string& bytes = "MZ\x90\x00 program bytes") {
    fs::path p = temp_ / name;
    // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
    // before the caller signs the file.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  static TestCa* ca_;
  static TestCertificate* publisher_;
  platform::Folders saved_;
  fs::path temp_;
};

TestCa* AuthenticodeTest::ca_ = nullptr;
TestCertificate* AuthenticodeTest::publisher_ = nullptr;

TEST_F(AuthenticodeTest, TrustedFileGivesItsSigner) {
  fs::path der = program("setup.exe");
  test_support::sign_detached(der, *publisher_);
  EXPECT_TRUE(is_trusted(der));
  EXPECT_EQ(signer_of(der), "Contoso Tools Ltd");

  fs::path pem = program("tool.exe");
  // The empty braces mean that no further certificates are put in the signature.
  test_support::sign_detached(pem, *publisher_, {}, SignatureForm::Pem);
  EXPECT_EQ(signer_of(pem), "Contoso Tools Ltd");

  // Through an intermediate carried in the signature.
  TestCa intermediate = ca_->issue_intermediate("Corvantis Test Code Signing CA");
  // The trust folder holds only the root. The way from Fabrikam up to it needs the intermediate's
  // certificate, which intermediate.chain() supplies within the signature.
  TestCertificate via = intermediate.issue({.common_name = "Fabrikam"});
  fs::path chained = program("chained.exe");
  test_support::sign_detached(chained, via, intermediate.chain());
  EXPECT_EQ(signer_of(chained), "Fabrikam");
}

TEST_F(AuthenticodeTest, UnsignedFileIsNotTrusted) {
  fs::path p = program("plain.exe");
  EXPECT_FALSE(is_trusted(p));
  EXPECT_EQ(signer_of(p), std::nullopt);
  // A path with no file gives a plain false.
  EXPECT_FALSE(is_trusted(temp_ / "missing.exe"));
}

TEST_F(AuthenticodeTest, AFifoOrALinkInTheFilesPlaceIsNotReadThrough) {
  fs::path real = program("setup.exe");
  test_support::sign_detached(real, *publisher_);
  // Shows that the file and its signature are good, so the link's refusal below is due to the link
  // itself.
  ASSERT_TRUE(is_trusted(real));
  const fs::path fifo = temp_ / "fifo.exe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path link = temp_ / "link.exe";
  fs::create_symlink(real, link);
  for (const auto& file : {fifo, link}) {
    // Each gets a copy of the valid signature under its own name, for example link.exe.p7s, so a
    // missing signature cannot be the reason for the answer.
    fs::copy_file(fs::path(real) += ".p7s", fs::path(file) += ".p7s");
    // Opening a FIFO for reading can block until something opens it for writing, so the question
    // is put through answer_within and a hang becomes a failed check.
    EXPECT_EQ(test_support::answer_within([file] { return is_trusted(file); }), false) << file;
  }
}

TEST_F(AuthenticodeTest, BrokenTrustIsNotTrusted) {
  // This root is never written to the trust folder.
  TestCa stranger = TestCa::make("Unknown Root");
  TestCertificate outsider = stranger.issue({.common_name = "Outsider"});
  // This one and the expired one come from the trusted authority, so only the key's use or the
  // dates can make them fail.
  TestCertificate web_only = ca_->issue({.common_name = "Web Server", .use = KeyUse::ServerAuth});
  TestCertificate expired = ca_->issue({.common_name = "Old Publisher", .valid_days = -1});

  struct Case {
    const char* what;
    // Signs the program and then damages something, or signs it with an unsuitable certificate.
    std::function<void(const fs::path&)> spoil;
  } cases[] = {
      {"file changed after signing",
       [&](const fs::path& p) {
         test_support::sign_detached(p, *publisher_);
         // Appended after the signing, so the signature no longer matches the file's content.
         std::ofstream(p, std::ios::app | std::ios::binary) << "!";
       }},
      {"signer from an authority outside the trust folder",
       [&](const fs::path& p) { test_support::sign_detached(p, outsider); }},
      {"signer not allowed to sign code",
       [&](const fs::path& p) { test_support::sign_detached(p, web_only); }},
      {"expired signer", [&](const fs::path& p) { test_support::sign_detached(p, expired); }},
      {"one flipped byte in the signature",
       [&](const fs::path& p) {
         test_support::sign_detached(p, *publisher_);
         fs::path sig = fs::path(p.string() + ".p7s");
         std::fstream f(sig, std::ios::in | std::ios::out | std::ios::binary);
         f.seekg(static_cast<std::streamoff>(fs::file_size(sig) - 20));
         char c = 0;
         f.get(c);
         // The read moved the position on by one, and a file stream has to be repositioned between
         // reading and writing. Without this seek the changed byte would not replace the one just
         // read.
         f.seekp(static_cast<std::streamoff>(fs::file_size(sig) - 20));
         // XOR with a nonzero value is certain to change the byte, whatever it was.
         f.put(static_cast<char>(c ^ 0x40));
       }},
      {"truncated signature",
       [&](const fs::path& p) {
         test_support::sign_detached(p, *publisher_);
         fs::path sig = fs::path(p.string() + ".p7s");
         fs::resize_file(sig, fs::file_size(sig) / 2);
       }},
      {"garbage signature",
       [&](const fs::path& p) { std::ofstream(p.string() + ".p7s") << "not a signature"; }},
      {"no trusted authority at all",
       [&](const fs::path& p) {
         test_support::sign_detached(p, *publisher_);
         // The root is gone for the rest of this test, so this case has to stay last: any case
         // after it would fail for this reason and not its own. The next test's SetUp writes the
         // certificate again in a new folder.
         fs::remove(platform::codesign::trust_folder() / "root.pem");
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new name for each case, so that no signature left by an earlier one lies beside the file.
    fs::path p = program("case" + std::to_string(n++) + ".exe");
    c.spoil(p);
    EXPECT_FALSE(is_trusted(p));
    EXPECT_EQ(signer_of(p), std::nullopt);
  }
}

// The name is taken from the common name, then the unit, the organization and the email address,
// and is cut at 255 UTF-16 units.
TEST_F(AuthenticodeTest, SignerNameFallsBackAndIsCut) {
  std::string long_ascii(300, 'a');
  std::string long_accented;
  // Each of these takes two bytes in UTF-8 but one UTF-16 unit, so 255 characters, or 510 bytes,
  // are kept.
  for (int i = 0; i < 300; ++i) long_accented += "é";
  std::string long_wide;  // characters outside the BMP take two UTF-16 units each
  // At two units each, 127 characters fill 254 units and a 128th would need 256. The cut therefore
  // falls at 127 characters of four bytes and does not split a pair.
  for (int i = 0; i < 200; ++i) long_wide += "𝒜";
  struct Case {
    CertificateOptions options;
    std::optional<std::string> expected;
  } cases[] = {
      {{.common_name = "Name", .organizational_unit = "Unit", .organization = "Org"}, "Name"},
      {{.organizational_unit = "Unit", .organization = "Org"}, "Unit"},
      {{.organization = "Org", .email = "sign@example.com"}, "Org"},
      {{.email = "sign@example.com"}, "sign@example.com"},
      {{.organization = ""}, std::nullopt},  // trusted, but no name to give
      {{.common_name = long_ascii}, long_ascii.substr(0, 255)},
      {{.common_name = long_accented}, long_accented.substr(0, 255 * 2)},
      {{.common_name = long_wide}, long_wide.substr(0, 127 * 4)},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    fs::path p = program("named" + std::to_string(n++) + ".exe");
    test_support::sign_detached(p, ca_->issue(c.options));
    // Trust does not depend on the name: the certificate with an empty organization is trusted
    // although signer_of has nothing to return.
    EXPECT_TRUE(is_trusted(p));
    EXPECT_EQ(signer_of(p), c.expected);
  }
}

}  // namespace
}  // namespace app_lib::engine::authenticode
