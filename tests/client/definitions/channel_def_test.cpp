// Channel definitions in the client channel table: XKSERVER, iteration in key order, short
// buffers, writing in place, deletion, protected fields, exit lists and automatic definition.
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "client/definitions/channel_def_fixture.h"
#include "client/definitions/keyed_file_checker.h"
#include "field_protection.h"
#include "return_codes.h"
#include "storage.h"

namespace {

using xktest::ChannelDefTest;
// Drives the channel definition calls against a real table file in the data root, and checks what
// the caller gets back as well as what lies on disk. Most tests open the table through the
// fixture, write definitions built by Definition, and read them again by name or by iterating.
// Where the channel layer would hide the answer, the file itself is read or patched: for the
// damaged links, the scrambled fields and the refused write. The length argument of the read calls
// is both input and output, so it has to be set to the buffer size again before each call.
const std::string kTable = XK_DATA_ROOT "/VDXCLCHL.TAB";

// A failing case has only its return code and first insert compared, so its name, transport and
// connection are left empty.
struct XkserverCase {
  const char* value;
  xecReturnCode rc;
  const char* name;       // expected channel name (unpadded)
  int32_t transport;
  std::string connection;  // expected connection name (unpadded)
  const char* text1;      // expected first insert on failure
};

// The accepted values show how the text is split. Only the first two slashes separate, so
// "C/TCP/a/b" keeps "a/b" as its connection, and a name of 25 letters is cut to the 20 that fit.
// Protocol names must be in capitals.
TEST_F(ChannelDefTest, XkserverGivesOneDefinitionOrTheSpecifiedReason) {
  const std::string longHost(120, 'h');
  const XkserverCase cases[] = {
      {"CHAN1/TCP/host(1414)", 0, "CHAN1", XKXPT_TCP, "host(1414)", nullptr},
      {"CHAN1/LU62/partner", 0, "CHAN1", XKXPT_LU62, "partner", nullptr},
      {"ABCDEFGHIJKLMNOPQRSTUVWXY/TCP/h", 0, "ABCDEFGHIJKLMNOPQRST", XKXPT_TCP, "h", nullptr},
      {"C/TCP/a/b", 0, "C", XKXPT_TCP, "a/b", nullptr},
      {"CHAN1", rrcE_INVALID_XKSERVER, nullptr, 0, "", "CHAN1"},
      {"CHAN1/TCP", rrcE_INVALID_XKSERVER, nullptr, 0, "", "CHAN1/TCP"},
      {"CHAN1/tcp/host", rrcE_UNRECOGNISED_PROTOCOL, nullptr, 0, "", "tcp"},
      {"CHAN1/Tcp/host", rrcE_UNRECOGNISED_PROTOCOL, nullptr, 0, "", "Tcp"},
      {"CHAN1//host", rrcE_UNRECOGNISED_PROTOCOL, nullptr, 0, "", ""},
  };
  for (const XkserverCase& c : cases) {
    SCOPED_TRACE(c.value);
    // SetUp also unsets XKSERVER, so it has to run before the value of this case is set.
    SetUp();
    setenv("XKSERVER", c.value, 1);
    // The name "!" asks for the definition from XKSERVER. The open succeeds even for a bad value;
    // the first read is what reports it.
    OpenTable(rrxOPEN_READ, "!");
    std::vector<uint8_t> buf(xk::kChannelDefBufferLength);
    uint16_t length = uint16_t(buf.size());
    ASSERT_EQ(rrxGetFirstChannelDef(handle_, nullptr, &length, buf.data(), &context_), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(context_.errorBlock.reason, c.rc);
      // With a part missing the insert is the whole value, such as "CHAN1/TCP"; with an unknown
      // protocol it is just that part, which is empty for "CHAN1//host".
      EXPECT_EQ(Text1(), c.text1);
      continue;
    }
    auto d = Fields(buf);
    EXPECT_EQ(Text(d.ChannelName, 20), Padded(c.name, 20));
    EXPECT_EQ(d.TransportType, c.transport);
    EXPECT_EQ(Text(d.ConnectionName, 264), Padded(c.connection, 264));
    EXPECT_EQ(d.ChannelType, XKCHT_CLNTCONN);
    EXPECT_EQ(d.QueueManagerName[0], '*');
    EXPECT_EQ(d.HeartbeatInterval, 1);
    EXPECT_EQ(d.BatchSize, 50);
    // The variable describes a single definition, so the iteration ends right after it.
    EXPECT_EQ(rrxGetNextChannelDef(handle_, &length, buf.data(), &context_), rrcE_NOT_FOUND);
  }
  // Only the first 99 characters of the value count.
  setenv("XKSERVER", ("C/TCP/" + longHost).c_str(), 1);
  OpenTable(rrxOPEN_READ, "!");
  std::vector<uint8_t> buf(xk::kChannelDefBufferLength);
  uint16_t length = uint16_t(buf.size());
  ASSERT_EQ(rrxGetFirstChannelDef(handle_, nullptr, &length, buf.data(), &context_), 0u);
  // "C/TCP/" takes 6 of the 99 characters, which leaves 93 of the 120 in the host name.
  EXPECT_EQ(Text(Fields(buf).ConnectionName, 264), Padded(std::string(93, 'h'), 264));
}

TEST_F(ChannelDefTest, WithXkserverSetOtherNamesStillOpenTheTable) {
  setenv("XKSERVER", "X/TCP/h", 1);
  // Opening with "*" goes to the table file although XKSERVER is set, so the definition written
  // here is the one read back, not channel X.
  OpenTable(rrxOPEN_UPDATE, "*");
  auto def = Definition("TABLED");
  ASSERT_EQ(rrxWriteChannelDef(handle_, def.data(), &context_), 0u);
  std::vector<uint8_t> buf(xk::kChannelDefBufferLength);
  uint16_t length = uint16_t(buf.size());
  ASSERT_EQ(rrxGetFirstChannelDef(handle_, nullptr, &length, buf.data(), &context_), 0u);
  EXPECT_EQ(Text(Fields(buf).ChannelName, 20), Padded("TABLED", 20));
}

TEST_F(ChannelDefTest, TableIsReadInKeyOrderAndShortBufferGivesLengthNeeded) {
  OpenTable();
  // Written out of order on purpose, so that an iteration in order of writing would fail.
  for (const char* name : {"ZED", "ALPHA", "MIKE", "ALPHA2"}) {
    auto def = Definition(name);
    ASSERT_EQ(rrxWriteChannelDef(handle_, def.data(), &context_), 0u) << name;
  }
  OpenTable(rrxOPEN_READ);
  std::vector<std::string> names;
  std::vector<uint8_t> buf(xk::kChannelDefBufferLength);
  uint16_t length = uint16_t(buf.size());
  xecReturnCode rc = rrxGetFirstChannelDef(handle_, nullptr, &length, buf.data(), &context_);
  while (rc == 0) {
    EXPECT_EQ(length, xk::kChannelDefFixedLength + xk::kEmptyExitListsLength);
    names.push_back(Text(Fields(buf).ChannelName, 20));
    // The call before left the record's length here. Without the reset the next call would be told
    // that the buffer is only that large.
    length = uint16_t(buf.size());
    rc = rrxGetNextChannelDef(handle_, &length, buf.data(), &context_);
  }
  EXPECT_EQ(rc, rrcE_NOT_FOUND);
  EXPECT_EQ(context_.errorBlock.reason, 0u);  // the end of the table is not an error
  // Keys compare with their padding: the blank after "ALPHA" sorts below the '2' of "ALPHA2", so
  // the shorter name comes first.
  EXPECT_EQ(names, (std::vector<std::string>{Padded("ALPHA", 20), Padded("ALPHA2", 20),
                                             Padded("MIKE", 20), Padded("ZED", 20)}));
  // A start name equal to a stored name returns that name.
  length = uint16_t(buf.size());
  ASSERT_EQ(rrxGetFirstChannelDef(handle_, "MIKE", &length, buf.data(), &context_), 0u);
  EXPECT_EQ(Text(Fields(buf).ChannelName, 20), Padded("MIKE", 20));
  // Too small a buffer: the first part and the length needed.
  std::vector<uint8_t> small(100);
  // The length now states the small buffer's size; the call replaces it with the full length of
  // the record, although only 100 bytes were delivered.
  length = 100;
  EXPECT_EQ(rrxGetFirstChannelDef(handle_, nullptr, &length, small.data(), &context_),
            rrcW_TRUNCATED);
  EXPECT_EQ(length, xk::kChannelDefFixedLength + xk::kEmptyExitListsLength);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(small.data()), 5), "ALPHA");
}

// A table whose chain an independent writer damaged (a key repeated, a link to itself, a
// link back in key order): iterating ends with a file error after a bounded number of steps,
// and a record that is there is not reported missing.
TEST_F(ChannelDefTest, DamagedChainEndsTheIterationWithAFileError) {
  struct Damage {
    const char* name;
    int slot;      // in file order: A, B, C
    size_t field;  // offset in the slot
    int target;    // slot whose offset is written there, or -1 for the key "A" padded
  } damages[] = {{"next links back", 1, 16, 0},
                 {"next links to itself", 1, 16, 1},
                 {"key repeated", 2, 20, -1}};
  // With slots A, B and C, the first case makes B point back to A, the second makes B point to
  // itself, and the third renames C to A, so the keys along the chain run A, B, A.
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    unlink(kTable.c_str());
    OpenTable();
    for (const char* name : {"A", "B", "C"})
      ASSERT_EQ(rrxWriteChannelDef(handle_, Definition(name).data(), &context_), 0u);
    // The table is closed before the file is patched, so that the damage is met by a fresh open.
    rrxCloseChannelDef(handle_, &context_);
    // Without this, OpenTable below would close the same handle again.
    handle_ = nullptr;
    auto check = xktest::CheckKeyedFile(xktest::ReadWholeFile(kTable), 20, true);
    std::vector<uint32_t> offsets;
    for (const auto& [offset, slot] : check.inUse) offsets.push_back(offset);
    ASSERT_EQ(offsets.size(), 3u);
    {
      int fd = open(kTable.c_str(), O_WRONLY);
      // A key is overwritten with all its 20 padded bytes, a link with the 4 bytes of the target's
      // offset.
      std::string bytes = d.target < 0 ? Padded("A", 20) : std::string(4, '\0');
      if (d.target >= 0) std::memcpy(bytes.data(), &offsets[size_t(d.target)], 4);
      ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), off_t(offsets[size_t(d.slot)] + d.field)),
                ssize_t(bytes.size()));
      close(fd);
    }
    OpenTable(rrxOPEN_READ);
    std::vector<uint8_t> buf(xk::kChannelDefBufferLength);
    uint16_t length = uint16_t(buf.size());
    xecReturnCode rc = rrxGetFirstChannelDef(handle_, nullptr, &length, buf.data(), &context_);
    int steps = 0;
    // The limit keeps a loop in the chain from hanging the test. If it is reached, rc is still 0
    // and the check below fails with the number of steps.
    while (rc == 0 && steps < 10) {
      length = uint16_t(buf.size());
      rc = rrxGetNextChannelDef(handle_, &length, buf.data(), &context_);
      ++steps;
    }
    EXPECT_EQ(rc, rrcE_FILE_ERROR) << steps;
    length = uint16_t(buf.size());
    EXPECT_EQ(rrxReadChannelDef(handle_, Padded("B", 20).c_str(), 0, &length, buf.data(),
                                &context_),
              rrcE_FILE_ERROR);
  }
}

// Takes one definition through its whole life on a single handle: written, refused as a duplicate,
// changed, deleted and then missed.
TEST_F(ChannelDefTest, WriteReadUpdateAndDelete) {
  OpenTable();
  auto def = Definition("CHAN");
  ASSERT_EQ(rrxWriteChannelDef(handle_, def.data(), &context_), 0u);
  EXPECT_EQ(rrxWriteChannelDef(handle_, def.data(), &context_), rrcE_ALREADY_EXISTS);
  // A duplicate is told by the return code alone; the error block stays empty.
  EXPECT_EQ(context_.errorBlock.reason, 0u);
  std::vector<uint8_t> buf(xk::kChannelDefBufferLength);
  uint16_t length = uint16_t(buf.size());
  ASSERT_EQ(rrxReadChannelDef(handle_, Padded("CHAN", 20).c_str(), 0, &length, buf.data(),
                              &context_),
            0u);
  auto d = Fields(buf);
  d.BatchSize = 7;
  SetFields(buf, d);
  // The same name was refused above for the freshly built definition. This buffer is the record as
  // read, with only BatchSize changed, and it is accepted.
  ASSERT_EQ(rrxWriteChannelDef(handle_, buf.data(), &context_), 0u);  // rewritten in place
  length = uint16_t(buf.size());
  // No name is given here. CHAN is the only record in the table, so it is the one expected, with
  // its new batch size.
  ASSERT_EQ(rrxReadChannelDef(handle_, nullptr, 0, &length, buf.data(), &context_), 0u);
  EXPECT_EQ(Fields(buf).BatchSize, 7);
  ASSERT_EQ(rriDeleteChannelDef(handle_, Padded("CHAN", 20).c_str(), &context_), 0u);
  length = uint16_t(buf.size());
  EXPECT_EQ(rrxReadChannelDef(handle_, Padded("CHAN", 20).c_str(), 0, &length, buf.data(),
                              &context_),
            rrcE_CHANNEL_NOT_FOUND);
  EXPECT_EQ(context_.errorBlock.arith1, 1000);
  EXPECT_EQ(Text1(), "CHAN");
  EXPECT_EQ(Text2(), "VDXRFCDA.DAT");
}

TEST_F(ChannelDefTest, ProtectedFieldsAreScrambledOnFileAndClearForTheCaller) {
  OpenTable();
  auto def = Definition("SECRET");
  auto d = Fields(def);
  const char user[12] = {'a', 'b', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // shorter than its field
  // The zero in the middle is followed by more characters, so code that treated the field as a C
  // string would lose "xyz".
  const char password[12] = {'p', 'w', 0, 'x', 'y', 'z', ' ', ' ', ' ', ' ', ' ', ' '};
  const char remote[12] = {'r', 'e', 'm', 'o', 't', 'e', 'p', 'w', ' ', ' ', ' ', ' '};
  std::memcpy(d.UserId, user, 12);
  std::memcpy(d.UserPassword, password, 12);
  std::memcpy(d.RemotePassword, remote, 12);
  SetFields(def, d);
  ASSERT_EQ(rrxWriteChannelDef(handle_, def.data(), &context_), 0u);
  // The caller's own buffer is looked at after the write: scrambling for the file must not leave
  // scrambled bytes in it.
  auto caller = Fields(def);
  EXPECT_EQ(std::memcmp(caller.UserPassword, password, 12), 0);
  EXPECT_EQ(std::memcmp(caller.RemotePassword, remote, 12), 0);
  // The file is parsed without the channel layer, which would hand the fields back in clear.
  auto check = xktest::CheckKeyedFile(xktest::ReadWholeFile(kTable), 20, true);
  ASSERT_EQ(check.problem, "");
  const std::string& stored = check.records.begin()->second;
  xk::wire::ChannelDefinition onFile;
  std::memcpy(&onFile, stored.data(), sizeof onFile);
  EXPECT_EQ(onFile.ProtectedFields, xk::kProtectedUserFields | xk::kProtectedRemotePassword);
  EXPECT_NE(std::memcmp(onFile.UserId, user, 12), 0);
  EXPECT_NE(std::memcmp(onFile.UserPassword, password, 12), 0);
  EXPECT_NE(std::memcmp(onFile.RemotePassword, remote, 12), 0);
  // Searches the whole record, so a clear copy of the password outside its own field would be
  // found too.
  EXPECT_EQ(stored.find("remotepw"), std::string::npos);
  std::vector<uint8_t> buf(xk::kChannelDefBufferLength);
  uint16_t length = uint16_t(buf.size());
  ASSERT_EQ(rrxReadChannelDef(handle_, Padded("SECRET", 20).c_str(), 0, &length, buf.data(),
                              &context_),
            0u);
  auto back = Fields(buf);
  EXPECT_EQ(std::memcmp(back.UserId, user, 12), 0);
  EXPECT_EQ(std::memcmp(back.UserPassword, password, 12), 0);  // bytes behind the zero kept
  EXPECT_EQ(std::memcmp(back.RemotePassword, remote, 12), 0);
}

TEST_F(ChannelDefTest, KeySettingChangesTheStoredBytesAndMalformedKeyIsRefused) {
  auto def = Definition("KEYED");
  auto d = Fields(def);
  std::memcpy(d.UserPassword, "password    ", 12);
  SetFields(def, d);
  // Scrambles a fresh copy of the same 24 bytes under the given key file, so any difference
  // between two results comes from the key. A null key means no file and so the built-in key. All
  // calls run in one process, so a changed key file has to take effect without a restart.
  auto storedWith = [&](const char* key) {
    std::string keyFile = XK_DATA_ROOT "/channel_protection.key";
    // The open below does not truncate. Without the removal, the four digits of the last case
    // would overwrite only the start of the longer key and leave the rest of it standing.
    unlink(keyFile.c_str());
    if (key != nullptr) {
      int fd = open(keyFile.c_str(), O_CREAT | O_WRONLY, 0600);
      EXPECT_EQ(write(fd, key, strlen(key)), ssize_t(strlen(key)));
      close(fd);
    }
    std::vector<uint8_t> copy = def;
    xk::wire::ChannelDefinition c;
    std::memcpy(&c, copy.data(), sizeof c);
    xecReturnCode rc = raiSaveData(copy.data() + xk::kProtectedUserOffset, 24, &context_);
    return std::make_pair(rc, std::string(reinterpret_cast<char*>(copy.data()) + 984, 24));
  };
  auto builtIn = storedWith(nullptr);
  auto other = storedWith("00112233445566778899aabbccddeeff\n");
  ASSERT_EQ(builtIn.first, 0u);
  ASSERT_EQ(other.first, 0u);
  EXPECT_NE(builtIn.second, other.second);
  EXPECT_EQ(storedWith("0011").first, rrcE_INVALID_CONFIGURATION);
}

// Lengths 12, 23 and 24 are scrambled and restored, 0 is accepted and changes nothing, and 2 and
// 25 are refused. The length need not be a multiple of 12.
TEST_F(ChannelDefTest, ScramblingLengths) {
  struct {
    int32_t length;
    xecReturnCode rc;
  } cases[] = {{0, 0}, {2, rrcE_BAD_PARAMETER}, {12, 0}, {23, 0}, {24, 0}, {25, rrcE_BAD_PARAMETER}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // Clears what a refused length left behind, so that each case starts with an empty error
    // block.
    context_.errorBlock.reason = 0;
    std::vector<uint8_t> data(32, 'q'), original = data;
    ASSERT_EQ(raiSaveData(data.data(), c.length, &context_), c.rc);
    if (c.rc != 0 || c.length == 0) {
      EXPECT_EQ(data, original);
      continue;
    }
    EXPECT_NE(data, original);
    ASSERT_EQ(raiRestoreData(data.data(), c.length, &context_), 0u);
    // The buffer has 32 bytes and the longest accepted length is 24, so this also shows that the
    // bytes behind the data were not changed for good.
    EXPECT_EQ(data, original);
  }
}

TEST_F(ChannelDefTest, ExitListsAboveTheirMaximumAreRefused) {
  OpenTable();
  auto def = Definition("BIGEXITS");
  auto d = Fields(def);
  d.ExitListsLength = 10001;
  SetFields(def, d);
  EXPECT_EQ(rrxWriteChannelDef(handle_, def.data(), &context_), rrcE_BAD_PARAMETER);
  // 8 bytes is the size of a table that has been opened but holds no record.
  EXPECT_EQ(xktest::ReadWholeFile(kTable).size(), 8u);  // nothing written
  // The first-failure report carries the definition as its dump, from a list the report
  // owns and frees.
  std::string report;
  // Passing an error code keeps a missing errors directory from throwing; the loop then has
  // nothing to visit and the check on the report fails plainly.
  std::error_code ignored;
  for (const auto& f : std::filesystem::directory_iterator(XK_DATA_ROOT "/errors", ignored)) {
    std::ifstream in(f.path());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The directory may hold reports of other tests, since SetUp does not clear it, so the right
    // one is picked by its text.
    if (f.path().extension() == ".FDC" && text.find("Channel ExitListsLen too large") != std::string::npos)
      report = text;
  }
  ASSERT_NE(report, "");
  EXPECT_NE(report.find("\nChannel definition"), std::string::npos);
  EXPECT_NE(report.find("BIGEXITS"), std::string::npos);
}

TEST_F(ChannelDefTest, MaskedCopiesHideEveryProtectedField) {
  auto def = Definition("MASK");
  auto d = Fields(def);
  std::memcpy(d.UserId, "user        ", 12);
  std::memcpy(d.UserPassword, "secret      ", 12);
  std::memcpy(d.RemotePassword, "remote      ", 12);
  SetFields(def, d);
  auto masked = xk::maskedDefinition(def.data(), uint32_t(def.size()));
  auto m = Fields(masked);
  // The whole width is masked, blanks included: "user" has 4 characters but gives 12 asterisks, so
  // the length of the value does not show.
  EXPECT_EQ(Text(m.UserId, 12), std::string(12, '*'));
  EXPECT_EQ(Text(m.UserPassword, 12), std::string(12, '*'));
  EXPECT_EQ(Text(m.RemotePassword, 12), std::string(12, '*'));
  EXPECT_EQ(Text(m.ChannelName, 4), "MASK");
}

// Asks for a receiver that does not exist, with an empty auto-definition file. The call must
// create the model SYSTEM.AUTO.RECEIVER as well as the channel itself, and then store both.
TEST_F(ChannelDefTest, MissingReceiverIsDefinedFromItsModel) {
  OpenTable(rrxOPEN_UPDATE, "VDXRFCDA.DAT");
  rriAutoDefRequest request;
  // Blanks suit the text fields but would leave 0x20202020 in the numbers, so those are set after
  // the fill.
  std::memset(&request, ' ', sizeof request);
  request.channelType = XKCHT_RECEIVER;
  request.eventFlag = 0;
  request.seqNumberWrap = 5000;
  request.protocolLevel = 4;
  std::memcpy(request.partnerQMgrName, "PARTNER.QM", 10);
  uint8_t* def = nullptr;
  ASSERT_EQ(rriGetChannelDef(handle_, Padded("TO.ME", 20).c_str(), 0, &request, &def, &context_),
            0u);
  ASSERT_NE(def, nullptr);
  // All bytes are copied before the buffer is freed. The definition comes back in storage that the
  // caller has to release with xcsFreeMem.
  auto d = Fields(std::vector<uint8_t>(def, def + xk::kChannelDefBufferLength));
  xcsFreeMem(20, def);
  EXPECT_EQ(Text(d.ChannelName, 20), Padded("TO.ME", 20));
  EXPECT_EQ(d.ChannelType, XKCHT_RECEIVER);
  EXPECT_EQ(d.SeqNumberWrap, 5000);
  EXPECT_EQ(Text(d.Description, 44), Padded("Auto-defined by PARTNER.QM", 44));
  // The date starts at index 45, counting from 0, so its first hyphen is at 45 + 4 = 49.
  EXPECT_EQ(d.Description[49], '-');  // "YYYY-MM-DD" from character 45
  // The model was created too, and both are in the file.
  std::vector<uint8_t> buf(xk::kChannelDefBufferLength);
  uint16_t length = uint16_t(buf.size());
  ASSERT_EQ(rrxReadChannelDef(handle_, Padded("SYSTEM.AUTO.RECEIVER", 20).c_str(), 0, &length,
                              buf.data(), &context_),
            0u);
  EXPECT_EQ(Text(Fields(buf).Description, 15), "Auto-defined by");
  length = uint16_t(buf.size());
  EXPECT_EQ(rrxReadChannelDef(handle_, Padded("TO.ME", 20).c_str(), 0, &length, buf.data(),
                              &context_),
            0u);
  // A sender is never defined automatically.
  request.channelType = XKCHT_SENDER;
  EXPECT_EQ(rriGetChannelDef(handle_, Padded("OTHER", 20).c_str(), 0, &request, &def, &context_),
            rrcE_CHANNEL_NOT_FOUND);
  // def still held the address freed above, so the null shows that the failing call resets the
  // caller's pointer.
  EXPECT_EQ(def, nullptr);
}

}  // namespace
