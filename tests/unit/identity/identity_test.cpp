/*
 * Tests the identity settings file: the agent ID, the paired token, the download folder, the
 * salted PBKDF2 password record, the link secret and the account key derived from it. SetUp points
 * the module at a fresh mkdtemp folder through _use_settings_dir_for_tests before any other
 * identity call. The tests then call the public functions and read agent_config.json directly. Raw
 * writes stand in for damaged or hand-edited files. The hex and unhex helpers, together with
 * OpenSSL, recompute the expected hashes independently of the module.
 */
#include "identity/identity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace zemrix;
using ::testing::MatchesRegex;

namespace {

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Turns each pair of hex digits into one byte, so "0aff" gives {0x0a, 0xff}. A trailing odd digit
// is ignored, and a non-hex pair makes stoi throw.
std::vector<unsigned char> unhex(const std::string& hex) {
  std::vector<unsigned char> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Writes lowercase hex, high nibble first, so byte 0xa5 gives "a5". This is the form the stored
// salt, hash and key are compared against.
std::string hex(const unsigned char* data, size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// Every test works in a fresh settings directory of its own.
class IdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "identity-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    identity::_use_settings_dir_for_tests(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path file() const { return dir_ / "agent_config.json"; }
  // The json alias is ordered_json, so parsing keeps keys in file order. The key-order test
  // depends on this.
  json stored() const { return json::parse(read_text(file())); }
  void store(const json& settings) const { write_text(file(), settings.dump(2)); }
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
    return names;
  }

  fs::path dir_;
};

TEST_F(IdentityTest, FreshFileHoldsOnlyANewNineDigitId) {
  ASSERT_EQ(identity::settings_path(), file());
  const std::string id = identity::agent_id();
  EXPECT_THAT(id, MatchesRegex("[1-9][0-9]{8}"));
  // The exact text fixes the file layout: two-space indentation, agentId as the only key, and a
  // trailing newline.
  EXPECT_EQ(read_text(file()), "{\n  \"agentId\": \"" + id + "\"\n}\n");
  EXPECT_EQ(identity::agent_id(), id) << "the ID must not change once stored";
}

TEST_F(IdentityTest, InvalidStoredIdsAreReplacedAndRewritten) {
  // Each value breaks the nine-digit string form in its own way: too short, a letter, empty, too
  // long, a number instead of a string, and null.
  const std::vector<json> invalid_ids = {"12345678", "1234a6789", "", "1234567890", 123456789,
                                         nullptr};
  for (const json& bad : invalid_ids) {
    SCOPED_TRACE(bad.dump());
    store(json{{"before", 1}, {"agentId", bad}, {"after", 2}});
    const std::string id = identity::agent_id();
    EXPECT_THAT(id, MatchesRegex("[1-9][0-9]{8}"));
    // The new ID takes the bad one's place between "before" and "after". Neighbouring keys keep
    // their values and order.
    EXPECT_EQ(stored(), (json{{"before", 1}, {"agentId", id}, {"after", 2}}));
  }
}

TEST_F(IdentityTest, ValidStoredIdIsKeptAndPrettyFormGroupsDigits) {
  store(json{{"agentId", "123456789"}});
  EXPECT_EQ(identity::agent_id(), "123456789");
  EXPECT_EQ(identity::agent_id(true), "123 456 789");
}

TEST_F(IdentityTest, UnreadableFilesCountAsEmpty) {
  // Malformed JSON, an empty file, an array and a bare string each count as no settings at all.
  // The rewritten file therefore holds only the new agentId.
  const std::vector<std::string> contents = {"{not json", "", "[1, 2, 3]", "\"text\""};
  for (const auto& content : contents) {
    SCOPED_TRACE(content);
    write_text(file(), content);
    const std::string id = identity::agent_id();
    EXPECT_THAT(id, MatchesRegex("[1-9][0-9]{8}"));
    EXPECT_EQ(stored(), (json{{"agentId", id}}));
  }
}

TEST_F(IdentityTest, UnknownKeysAndKeyOrderSurviveEveryRewrite) {
  store(json{{"zzz", {{"nested", true}}}, {"pairedToken", "old"}, {"aaa", 7}});
  identity::set_paired_token("new");
  identity::set_download_dir("/srv/inbox");
  identity::set_unattended_password("pw");
  identity::agent_id();
  identity::link_secret();

  const json settings = stored();
  std::vector<std::string> keys;
  for (const auto& item : settings.items()) keys.push_back(item.key());
  // Keys already present keep their place, and new keys are appended in the order they are first
  // written. agent_id and link_secret also add their keys when these are absent.
  EXPECT_THAT(keys, ::testing::ElementsAre("zzz", "pairedToken", "aaa", "downloadDir", "unattended",
                                           "agentId", "linkSecret"));
  EXPECT_EQ(settings["zzz"], (json{{"nested", true}}));
  EXPECT_EQ(settings["aaa"], 7);
  EXPECT_EQ(settings["pairedToken"], "new");
}

TEST_F(IdentityTest, FileIsOwnerOnlyAndNoTemporaryFileRemains) {
  write_text(file(), "{}");
  // Starting from fully open permissions shows that the write itself leaves the file owner
  // read/write only, instead of keeping the old mode.
  fs::permissions(file(), fs::perms::all);
  identity::link_secret();
  struct stat st {};
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Only the settings file is left, so any temporary file used for the write is gone afterwards.
  EXPECT_THAT(folder_entries(), ::testing::ElementsAre("agent_config.json"));
}

TEST_F(IdentityTest, WriteFailureReachesCallerAndLeavesNoTemporaryFile) {
  fs::create_directory(file());  // a folder where the file should be: the rename must fail
  EXPECT_THROW(identity::set_paired_token("x"), fs::filesystem_error);
  EXPECT_THAT(folder_entries(), ::testing::ElementsAre("agent_config.json"));

  // A missing settings folder makes agent_id throw as well, rather than hand back an ID it could
  // not store.
  identity::_use_settings_dir_for_tests(dir_ / "missing");
  EXPECT_THROW(identity::agent_id(), fs::filesystem_error);
}

TEST_F(IdentityTest, TextThatIsNotUtf8IsRefusedAndTheFileKept) {
  identity::set_download_dir("/srv/old");
  const std::string before = read_text(file());
  // These bytes are not valid UTF-8. The setter throws and the file stays byte-for-byte as it was.
  EXPECT_THROW(identity::set_download_dir("/srv/\xff\xfe"), std::runtime_error);
  EXPECT_EQ(read_text(file()), before);
}

TEST_F(IdentityTest, PasswordChecks) {
  identity::set_unattended_password("Tajna-lozinka1");
  ASSERT_TRUE(identity::has_unattended_password());
  const struct {
    const char* candidate;
    bool matches;
  } cases[] = {
      {"Tajna-lozinka1", true},
      {"", false},
      {"Tajna-lozinka2", false},
      {"tajna-lozinka1", false},
      {"Tajna-lozinka", false},
      {"Tajna-lozinka1 ", false},
  };
  // Matching is exact: a change of case, a missing last character, a trailing space and an empty
  // candidate all fail.
  for (const auto& c : cases)
    EXPECT_EQ(identity::check_unattended_password(c.candidate), c.matches) << c.candidate;
}

TEST_F(IdentityTest, StoredRecordIsSaltedPbkdf2) {
  const std::string password = "lozinka s č i ž";
  identity::set_unattended_password(password);
  const json record = stored()["unattended"];
  const std::string salt = record["salt"], hash = record["hash"];
  // 32 hex characters make a 16-byte salt, and 64 make a 32-byte hash.
  EXPECT_THAT(salt, MatchesRegex("[0-9a-f]{32}"));
  EXPECT_THAT(hash, MatchesRegex("[0-9a-f]{64}"));
  EXPECT_EQ(read_text(file()).find(password), std::string::npos);

  const auto salt_bytes = unhex(salt);
  unsigned char expected[32];
  // Recomputes the hash from the password bytes, the decoded salt, PBKDF2_ROUNDS iterations and
  // SHA-256 with 32 bytes of output. The module must use exactly these parameters for the hashes
  // to agree.
  ASSERT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt_bytes.data(),
                              static_cast<int>(salt_bytes.size()), identity::PBKDF2_ROUNDS,
                              EVP_sha256(), sizeof expected, expected),
            1);
  EXPECT_EQ(hash, hex(expected, sizeof expected));
}

TEST_F(IdentityTest, EverySetMakesANewSalt) {
  identity::set_unattended_password("same");
  const json first = stored()["unattended"];
  identity::set_unattended_password("same");
  const json second = stored()["unattended"];
  // The same password with a new salt gives a different hash. The check still succeeds because it
  // uses the salt stored beside the hash.
  EXPECT_NE(first["salt"], second["salt"]);
  EXPECT_NE(first["hash"], second["hash"]);
  EXPECT_TRUE(identity::check_unattended_password("same"));
}

TEST_F(IdentityTest, EmptyOrAbsentPasswordRemovesTheRecord) {
  // An empty string and an absent optional both remove the unattended key entirely, after which no
  // candidate matches, not even an empty one.
  for (const std::optional<std::string>& removal : {std::optional<std::string>(""),
                                                    std::optional<std::string>()}) {
    identity::set_unattended_password("pw");
    ASSERT_TRUE(identity::has_unattended_password());
    identity::set_unattended_password(removal);
    EXPECT_FALSE(identity::has_unattended_password());
    EXPECT_FALSE(stored().contains("unattended"));
    EXPECT_FALSE(identity::check_unattended_password("pw"));
    EXPECT_FALSE(identity::check_unattended_password(""));
  }
}

TEST_F(IdentityTest, UnusableRecordsNeverMatchButStillCountAsAPassword) {
  identity::set_unattended_password("pw");
  const json good = stored()["unattended"];
  const std::string salt = good["salt"], hash = good["hash"];
  // Each record is damaged in one way: a non-hex salt, a hash one character short, a non-hex hash,
  // a hash two characters short (still even-length hex), a missing salt or hash, a numeric salt,
  // an empty object, null and a plain string.
  const std::vector<json> records = {
      json{{"salt", "zz" + salt.substr(2)}, {"hash", hash}},
      json{{"salt", salt}, {"hash", hash.substr(0, 63)}},
      json{{"salt", salt}, {"hash", "g" + hash.substr(1)}},
      json{{"salt", salt}, {"hash", hash.substr(0, 62)}},
      json{{"salt", salt}},
      json{{"hash", hash}},
      json{{"salt", 5}, {"hash", hash}},
      json::object(),
      nullptr,
      "text",
  };
  for (const json& record : records) {
    SCOPED_TRACE(record.dump());
    store(json{{"unattended", record}});
    // has_unattended_password reports true for every one of these records, while
    // check_unattended_password rejects them all.
    EXPECT_TRUE(identity::has_unattended_password());
    EXPECT_FALSE(identity::check_unattended_password("pw"));
  }
  // The same record intact still matches, so the failures above come from the damage.
  store(json{{"unattended", good}});
  EXPECT_TRUE(identity::check_unattended_password("pw"));
}

TEST_F(IdentityTest, DownloadDirIsTrimmedAndRemovable) {
  const struct {
    const char* stored;
    const char* read;
  } cases[] = {{"/srv/inbox", "/srv/inbox"}, {"  /srv/in box \t\n", "/srv/in box"}, {"   ", ""}};
  for (const auto& c : cases) {
    identity::set_download_dir(c.stored);
    EXPECT_EQ(stored()["downloadDir"], c.stored);
    EXPECT_EQ(identity::download_dir(), c.read) << '"' << c.stored << '"';
  }
  identity::set_download_dir("");
  // Setting an empty string removes the key instead of storing an empty value.
  EXPECT_FALSE(stored().contains("downloadDir"));
  EXPECT_EQ(identity::download_dir(), "");
}

TEST_F(IdentityTest, PairedTokenRoundTrip) {
  // nullopt while the pairedToken key is absent.
  EXPECT_EQ(identity::paired_token(), std::nullopt);
  identity::set_paired_token("ABC-123");
  EXPECT_EQ(identity::paired_token(), "ABC-123");
  EXPECT_EQ(stored()["pairedToken"], "ABC-123");
}

TEST_F(IdentityTest, LinkSecretIsStableLowercaseHex) {
  const std::string secret = identity::link_secret();
  EXPECT_THAT(secret, MatchesRegex("[0-9a-f]{64}"));
  EXPECT_EQ(identity::link_secret(), secret);
  EXPECT_EQ(stored()["linkSecret"], secret);

  // A stored secret is returned as it is, without any format check. Only key derivation fails on a
  // malformed one, as the last test shows.
  store(json{{"linkSecret", "kept-as-it-is"}});
  EXPECT_EQ(identity::link_secret(), "kept-as-it-is");
}

TEST_F(IdentityTest, AccountKeyIsHmacOfTheLinkSecretOverTheLabel) {
  const std::string secret = identity::link_secret();
  const auto key = unhex(secret);
  unsigned char mac[32];
  unsigned int size = 0;
  // The HMAC key is the link secret decoded from hex, and the message is ACCOUNT_KEY_LABEL. The
  // expected account key is the lowercase hex of the 32-byte HMAC-SHA256, and it must be the same
  // on every call.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(identity::ACCOUNT_KEY_LABEL.data()),
       identity::ACCOUNT_KEY_LABEL.size(), mac, &size);
  ASSERT_EQ(size, 32u);
  EXPECT_EQ(identity::kljuc_naloga_racunara(), hex(mac, size));
  EXPECT_EQ(identity::kljuc_naloga_racunara(), hex(mac, size));
  EXPECT_EQ(identity::ACCOUNT_KEY_LABEL, "zemrix-racunar-nalog-v1");
}

TEST_F(IdentityTest, AccountKeyFailsOnANonHexLinkSecret) {
  store(json{{"linkSecret", "not hex"}});
  // The link secret cannot be decoded as hex, so the derivation throws instead of using the raw
  // text.
  EXPECT_THROW(identity::kljuc_naloga_racunara(), std::runtime_error);
}

}  // namespace
