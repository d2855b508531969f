/*
 * Checks which values may reach a command and how the credentials file lives, then runs the
 * security program against a scripted manager and fake mount commands. A test supplies connection
 * details through an input file, queued prompt answers or a front-end handler, and sends requests
 * to locate a file or directory or to connect. The fakes record their arguments and may create
 * include/linux/kernel.h in the mount point, the proof that a directory request looks for. Return
 * codes, prompts, recorded calls and the program's output are then compared. Files, fakes and
 * answers have to be ready before the request that uses them.
 */
#include "remote_access.h"
#include "service_harness.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using zrv::deploy::testing::ServiceProcess;
using zrv::deploy::testing::ServiceTest;
using zrv::vrk::ItemReader;
using zrv::vrk::Items;
using zrv::vrk::Packet;

constexpr const char *kName = "SECURITY_V100";
// The path as requests name it; on disk, and in the mount commands, it lies below the temporary
// root.
constexpr const char *kKernel = "/usr/src/linux-2.4";

// Hosts, shares and workgroups may not begin with "-", because a command would read them as
// options. Users and passwords may, since they travel in a credentials file. There a line break is
// the danger: "bob\npassword=x" would add a password line of its own.
TEST(SecurityValues, OnlyPlainValuesReachCommands) {
  using zrv::deploy::security::acceptableValue;
  using K = zrv::deploy::security::ValueKind;
  struct Case {
    K kind;
    std::string value;
    bool ok;
  } cases[] = {
      {K::Host, "nfs.example.com", true},
      {K::Host, "10.0.0.1", true},
      {K::Host, "-oexec", false},
      {K::Host, "a;b", false},
      {K::Host, "a b", false},
      {K::Host, std::string(256, 'a'), false},
      {K::ExportPath, "/export/src", true},
      {K::ExportPath, "export", false},
      {K::Share, "kernsrc", true},
      {K::Share, "a/b", false},
      {K::User, "bob", true},
      {K::User, "bob\npassword=x", false},
      {K::Password, "p a$s%w;rd", true},
      {K::Password, "line\nbreak", false},
      {K::Password, "-starts-with-dash", true},
      {K::User, "-bob", true},
      {K::Share, "-share", false},
      {K::MountPoint, "/usr/src/linux", true},
      {K::MountPoint, "relative", false},
      {K::Workgroup, "-W", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(acceptableValue(c.kind, c.value), c.ok);
  }
}

TEST(SecurityValues, CredentialsFileIsPrivateAndRemoved) {
  zrv::testing::TempRoot root;
  ::mkdir((root / "/tmp").c_str(), 0755);
  std::string path;
  {
    // The inner block ends the object's life, and its destructor removes the file; path is kept
    // outside so that the removal can be checked.
    zrv::deploy::security::CredentialsFile file("username=u\npassword=p\n");
    ASSERT_TRUE(file.ok());
    path = file.path();
    // rfind with position 0 matches at the start only, so this tests that the file lies in the
    // temporary root's own /tmp.
    EXPECT_EQ(path.rfind(root / "/tmp/", 0), 0u);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  struct stat st;
  EXPECT_NE(stat(path.c_str(), &st), 0);
}

class SecurityService : public ServiceTest {
protected:
  void SetUp() override {
    // An empty file is enough for the program to find NFS tools; a test that deletes it gets -2013
    // for an NFS connection.
    root_.writeFile("/usr/sbin/rpc.mountd", "");
    // The NFS mount fake makes the mounted tree hold the directory proof.
    fakes_->add("mount", 0, "", "mkdir -p \"$4/include/linux\" && touch \"$4/include/linux/kernel.h\"\n");
  }
  void startSecurity(std::vector<std::string> args) {
    // The 17 equals the number of codes that the registration test lists, so a change to that list
    // must change both.
    start("security", kName, 17, std::move(args), {{"KERNELSRC", kKernel}});
  }
  // Builds the data of a 1801 or 1802 request: the wanted path, then the name of the package that
  // needs it, which the menu shows to the user.
  std::vector<unsigned char> locate(const std::string &path) {
    return Items().str(path).str("kernel-module-1.0").bytes();
  }
  // Returns the first string of each message with this code, in the order received, so prompts can
  // be checked by position.
  std::vector<std::string> texts(uint32_t op) {
    std::vector<std::string> out;
    for (const auto &r : manager_->received(kName, op)) out.push_back(ItemReader(r.packet.data).strItem());
    return out;
  }
};

TEST_F(SecurityService, RegistersAndDropsWhatItDoesNotServe) {
  root_.writeFile("/in.txt", "NFSREMOTESERVERNAME=nfs.example.com\n");
  // This has to be set before the program starts, because registration happens during startup.
  manager_->refuseRegistration(1102);
  ::unlink((root_ / "/usr/sbin/rpc.mountd").c_str());
  startSecurity({});
  std::vector<uint32_t> codes;
  for (const auto &rec : manager_->received(kName, 1)) codes.push_back(ItemReader(rec.packet.data).u32Item());
  EXPECT_EQ(codes, (std::vector<uint32_t>{1000, 1001, 1002, 1003, 1101, 1102, 1201, 1202, 1203,
                                          1401, 1402, 1501, 1502, 1503, 1801, 1802, 1803}));
  // The first three codes are registered but not served, and 4242 is not even registered. They get
  // no answer, so they are sent without waiting, ahead of two calls that do get one.
  for (uint32_t dropped : {1502u, 1803u, 1001u, 4242u}) manager_->send(kName, dropped);
  // No NFS tools: the NFS request is refused; the SMB registration was refused by the manager.
  EXPECT_EQ(call(1401, Items().str(kKernel).bytes()).header.ReturnCode, -2013);
  Packet smb = call(1101, Items().str(kKernel).bytes());
  EXPECT_EQ(smb.header.ReturnCode, -2022);
  EXPECT_EQ(smb.header.DataLength, 0);
  for (uint32_t dropped : {1502u, 1803u, 1001u, 4242u}) {
    SCOPED_TRACE(dropped);
    EXPECT_TRUE(manager_->received(kName, dropped).empty());
  }
  EXPECT_EQ(stop(), 0);
}

TEST_F(SecurityService, InputFileMountsNfsAndFindsTheDirectory) {
  // The names may be in lower case or in quotes, and blanks inside a value are removed: "nfs .
  // example.com" becomes "nfs.example.com", as the mount call below shows.
  root_.writeFile("/in.txt", "nfsremoteservername = nfs . example.com\n\"NFSREMOTEMOUNTPOINT\"=/export/src\n");
  startSecurity({"--inputfile", root_ / "/in.txt", "--nui"});
  // A directory outside the kernel sources is refused without any mount.
  EXPECT_EQ(call(1802, locate("/opt/other")).header.ReturnCode, -2011);
  EXPECT_TRUE(fakes_->calls("mount").empty());
  Packet found = call(1802, locate(std::string(kKernel) + "/drivers"));
  EXPECT_EQ(found.header.ReturnCode, -2011);  // the proof lies in the mount point, not below it
  auto mounts = fakes_->calls("mount");
  // The refused /opt/other caused no mount, so this single call belongs to the request for the
  // drivers directory.
  ASSERT_EQ(mounts.size(), 1u);
  EXPECT_EQ(mounts[0], (std::vector<std::string>{"-t", "nfs", "nfs.example.com:/export/src",
                                                 root_ / kKernel}));
  EXPECT_EQ(call(1802, locate(kKernel)).header.ReturnCode, 0);
  EXPECT_EQ(call(1801, locate(std::string(kKernel) + "/include/linux/kernel.h")).header.ReturnCode, 0);
  // A bare file name that is not a path into the kernel sources is not found, even with the tree
  // mounted.
  EXPECT_EQ(call(1801, locate("nofile")).header.ReturnCode, -2011);
  // A connection request for the mount point itself mounts again; a subdirectory is refused.
  EXPECT_EQ(call(1401, Items().str(kKernel).bytes()).header.ReturnCode, 0);
  EXPECT_EQ(call(1401, Items().str(std::string(kKernel) + "/x").bytes()).header.ReturnCode, -2007);
  EXPECT_TRUE(manager_->received(kName, 2202).empty());  // nothing was asked
  EXPECT_EQ(stop(), 0);
}

TEST_F(SecurityService, ConsolePromptsForSmbAndKeepsThePasswordOffCommandLines) {
  // The program removes its credentials files after use, so the fakes copy them here while they
  // still exist.
  std::string creds = fakes_->dir() + "/creds";
  // The fake lists the share kernsrc. Its script remembers the previous argument to find the file
  // that follows -A, then saves that file's content and mode.
  fakes_->add("smbclient", 0, "Sharename  Type\nkernsrc    Disk\n",
              "for a; do :; done; prev=; for a; do [ \"$prev\" = -A ] && cp \"$a\" '" + creds +
                  ".client' && stat -c %a \"$a\" > '" + creds + ".mode'; prev=$a; done\n");
  fakes_->add("smbmount", 0, "",
              "for a; do case \"$a\" in credentials=*) cp \"${a#credentials=}\" '" + creds +
                  ".mount';; esac; done\nmkdir -p \"$2/include/linux\"; touch \"$2/include/linux/kernel.h\"\n");
  // Menu choice 2 leads to the SMB questions. The string answers are used up in order: server,
  // share, user, workgroup; the password has a prompt code of its own, 2101.
  manager_->queueAnswers(2202, {"2"});
  manager_->queueAnswers(2201, {"smb.example.com", "kernsrc", "bob", "WORKGROUP"});
  manager_->queueAnswers(2101, {"s3cret"});
  startSecurity({"--nui", "--debug"});
  EXPECT_EQ(call(1802, locate(kKernel)).header.ReturnCode, 0) << process_->output();

  auto strings = texts(2201);
  ASSERT_EQ(strings.size(), 4u);
  EXPECT_NE(strings[0].find("Name of the Remote Server containing the Windows share"), std::string::npos);
  EXPECT_NE(strings[1].find("Remote sharename/filesystem"), std::string::npos);
  EXPECT_NE(strings[2].find("userid, or login name"), std::string::npos);
  EXPECT_NE(strings[3].find("Workgroup"), std::string::npos);
  auto password = texts(2101);
  ASSERT_EQ(password.size(), 1u);
  // The prompt contains the name typed earlier, so the user has to be asked for before the
  // password.
  EXPECT_NE(password[0].find("Please enter bob's password"), std::string::npos);

  auto client = fakes_->calls("smbclient");
  ASSERT_EQ(client.size(), 1u);
  EXPECT_EQ(client[0][0], "-L");
  EXPECT_EQ(client[0][1], "//smb.example.com");
  // The arguments are -L, server, -A, file, -W, workgroup: index 3 is the path of the credentials
  // file, which is different for each run and is checked further down only for having been
  // removed.
  EXPECT_EQ(client[0][2], "-A");
  EXPECT_EQ(client[0][4], "-W");
  EXPECT_EQ(client[0][5], "WORKGROUP");
  auto mount = fakes_->calls("smbmount");
  ASSERT_EQ(mount.size(), 1u);
  EXPECT_EQ(mount[0][0], "//smb.example.com/kernsrc");
  EXPECT_EQ(mount[0][1], root_ / kKernel);
  EXPECT_EQ(readFile(creds + ".mount"), "username=bob\npassword=s3cret\n");
  // The two commands get different layouts of the same data: smbclient's file has blanks around
  // "=", smbmount's has none.
  EXPECT_EQ(readFile(creds + ".client"), "username = bob\npassword = s3cret\n");
  EXPECT_EQ(readFile(creds + ".mode"), "600\n");
  struct stat st;
  EXPECT_NE(stat(client[0][3].c_str(), &st), 0);  // removed after use
  EXPECT_EQ(stop(), 0);
  std::string out = process_->output();
  EXPECT_EQ(out.find("s3cret"), std::string::npos);  // not even in the debug traces
  // This line shows that debug traces were written, so the missing password above is not due to
  // missing traces.
  EXPECT_NE(out.find("Security--Issuing mount command"), std::string::npos);
}

TEST_F(SecurityService, InputFilePasswordStaysOutOfDebugTraces) {
  std::string creds = fakes_->dir() + "/creds";
  fakes_->add("smbclient", 0, "Sharename  Type\nkernsrc    Disk\n");
  // The share is mounted, but it lacks the directory proof.
  fakes_->add("smbmount", 0, "",
              "for a; do case \"$a\" in credentials=*) cp \"${a#credentials=}\" '" + creds +
                  "';; esac; done\n");
  // The later password line wins over the mistyped one, and its inner blank is dropped, so "-pa55
  // word" is stored as "-pa55word".
  root_.writeFile("/in.txt",
                  "SAMBAREMOTESERVERNAME=smb.example.com\nSAMBAREMOTEMOUNTPOINT=kernsrc\n"
                  "SAMBAREMOTEUSERNAME=bob\n sambaremotepassword=pa55-mistyped\n"
                  "sambaremotepassword = -pa55 word\n"
                  "SAMBAREMOTEWORKGROUP=WG\n");
  startSecurity({"--inputfile", root_ / "/in.txt", "--nui", "--debug"});
  EXPECT_EQ(call(1802, locate(kKernel)).header.ReturnCode, -2011);
  // A password that begins with "-" is an ordinary password: it goes through the file.
  EXPECT_EQ(readFile(creds), "username=bob\npassword=-pa55word\n");
  EXPECT_EQ(stop(), 0);
  std::string out = process_->output();
  // Both password lines contain "pa55", so one search covers the replaced value as well as the one
  // used.
  EXPECT_EQ(out.find("pa55"), std::string::npos) << out;
  // Masks keep the length: " -pa55 word" after the equals sign has 11 characters and gives 11
  // stars, the stored "-pa55word" gives 9.
  for (const char *line :
       {"Sending data to register the security sub-service.\n",
        "Security--Line found is sambaremotepassword =***********\n",
        "Security--SAMBARemotePassword is *********\n",
        "Security--SAMBA mount failed to produce the requested Directory, /usr/src/linux-2.4\n"}) {
    SCOPED_TRACE(line);
    EXPECT_NE(out.find(line), std::string::npos);
  }
}

TEST_F(SecurityService, MenuNoneConfirmedEndsTheRequest) {
  manager_->queueAnswers(2202, {"3", "3"});
  // The answer "n" brings the menu back, and the second answer is taken as a confirmation, which
  // ends the request with -2027.
  manager_->queueAnswers(2207, {"n", "\x02"});
  startSecurity({"--nui"});
  EXPECT_EQ(call(1802, locate(kKernel)).header.ReturnCode, -2027);
  auto menus = texts(2202);
  ASSERT_EQ(menus.size(), 2u);  // the first refusal was not confirmed: the menu came again
  EXPECT_NE(menus[0].find("Please select the preferred method"), std::string::npos);
  EXPECT_NE(menus[0].find("kernel-module-1.0"), std::string::npos);
  // The confirmation text begins by clearing the screen and moving the cursor to the top left.
  EXPECT_EQ(texts(2207)[0].rfind("\x1b[2J\x1b[0;0H", 0), 0u);
  EXPECT_EQ(stop(), 0);
}

TEST_F(SecurityService, FrontEndIsAskedOnEveryRequest) {
  // Without --nui the program asks the front end through 2601. An error there ends this request
  // only: the next one asks again and can succeed.
  manager_->onRequest(2601, [](const Packet &req) {
    Packet a;
    a.header = req.header;
    a.header.ReturnCode = -2703;
    return std::optional<Packet>(a);
  });
  startSecurity({});
  EXPECT_EQ(call(1802, locate(kKernel)).header.ReturnCode, -2027);
  EXPECT_EQ(manager_->received(kName, 2601).size(), 1u);
  // The front end gives NFS information: the directory is mounted.
  manager_->onRequest(2601, [](const Packet &req) {
    Packet a;
    a.header = req.header;
    a.header.ReturnCode = 0;
    a.data = Items().u32(1).str("nfs.example.com").str("/export/src").bytes();
    return std::optional<Packet>(a);
  });
  EXPECT_EQ(call(1802, locate(kKernel)).header.ReturnCode, 0);
  EXPECT_EQ(manager_->received(kName, 2601).size(), 2u);  // asked on every request
  EXPECT_EQ(stop(), 0);
}

TEST_F(SecurityService, UnsafeValuesNeverReachTheMountCommand) {
  // The server name breaks two rules, a leading "-" and a ";", so the request has to fail before
  // any mount command is built.
  root_.writeFile("/in.txt", "NFSREMOTESERVERNAME=-oexec;reboot\nNFSREMOTEMOUNTPOINT=/export\n");
  startSecurity({"--inputfile", root_ / "/in.txt", "--nui"});
  EXPECT_EQ(call(1802, locate(kKernel)).header.ReturnCode, -2011);
  EXPECT_TRUE(fakes_->calls("mount").empty());
  // The mount point this request created is removed again, and the user is told.
  struct stat st;
  EXPECT_NE(stat((root_ / kKernel).c_str(), &st), 0);
  bool denied = false;
  for (const auto &t : texts(2001)) denied |= t.find("Please verify that the servername") != std::string::npos;
  EXPECT_TRUE(denied);
  EXPECT_EQ(stop(), 0);
}

TEST_F(SecurityService, SilentDirectoryRequestWithoutInformation) {
  startSecurity({"-s"});
  // In silent mode nobody can be asked, so missing connection details end the request at once,
  // without a menu.
  EXPECT_EQ(call(1802, locate(kKernel)).header.ReturnCode, -2027);
  EXPECT_TRUE(manager_->received(kName, 2202).empty());
  EXPECT_EQ(stop(), 0);
}

TEST(SecurityStart, RefusalsAndInputFileErrors) {
  zrv::testing::TempRoot root;
  ServiceProcess notRoot("security", {"-MG"}, "", {}, 65534);
  EXPECT_EQ(notRoot.wait(10s), 255);
  EXPECT_EQ(notRoot.output(), "Root access required to use the Security utility.\n");
  ServiceProcess missing("security", {"-MG", "--inputfile", root / "/none"});
  // An exit status keeps only the low eight bits, so -101 is seen as 256 - 101 = 155, just as -1
  // is seen as 255 above.
  EXPECT_EQ(missing.wait(10s), 256 - 101);
}

}  // namespace
