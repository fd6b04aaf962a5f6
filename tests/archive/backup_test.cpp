// "data backup" through the real server: the header checks, the section walk under
// BACKUP_TEST_SECT, crafted archives with their rollback, the opening failures and malformed
// requests, and the round trip of every section that is linked in.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "support/archivefile.h"
#include "support/casesession.h"
#include "support/datasetwriter.h"
#include "support/geomsession.h"
#include "support/harness.h"

using namespace corvexa_test;

namespace {

// A null sect removes the variable from the server's environment, so a value set where the tests
// are run cannot change which sections are handled. A non-null sect is passed on as it is.
ServerOptions with_test_sect(const std::string& dir, const char* sect) {
  ServerOptions o;
  o.workdir = dir;
  if (sect)
    o.env.push_back({"BACKUP_TEST_SECT", sect});
  else
    o.unset_env.push_back("BACKUP_TEST_SECT");
  return o;
}

// The search resumes one character after each hit, so overlapping matches count too. The tests use
// it to show that a message was printed exactly once, which a plain find could not.
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The next command still answers: an empty recompute order is a single 0.
bool answers(ServerSession& s) {
  // Doubles as a check of the protocol: a reply too many, or request items left unread by the
  // command before, would put the link out of step and the 0 would not arrive here.
  s.command("send computed order");
  return s.recv_int() == 0 && s.ok();
}

// A session with a plain and an iblanked block built (block, hash and geometry data non-empty).
bool open_blocks(ServerSession& s, const std::string& dir) {
  if (!open_case_dataset(s, dir, model_blocks({{}, {1, 5, 5, 5, 1}}))) return false;
  // Later steps address the parts by these client numbers, so the numbering itself is part of the
  // condition.
  return create_block_parts(s, {{1, {1, 7, 2, 1, 1, 1, 1, 1, 1}, 2}, {2, {1, 5, 1, 1, 1, 1, 1, 1, 1}, 1}}).clients ==
             std::vector<int>{1, 2} &&
         s.ok();
}

bool open_two_parts(ServerSession& s, const std::string& dir) {
  if (!open_case_dataset(s, dir, model_two_parts_7_and_3())) return false;
  return create_parts(s, {7, 3}).status != -1 && s.ok();
}

}  // namespace

// Each archive is a bare header, so the replies depend on the header check alone. An accepted
// header gives 1 and then 1 for reaching the end of the file. A refused one gives a single -1 with
// no second reply.
TEST(BackupHeader, ChecksOfARestoredHeader) {
  std::string dir = make_temp_dir("bkup_header");
  ServerSession s(with_test_sect(dir, nullptr));
  ASSERT_TRUE(s.start());
  ArchiveHeader client;
  client.version = 8.1f;
  struct Case {
    const char* what;
    ArchiveHeader file;
    float client_version;
    std::vector<int> replies;
    std::vector<std::string> texts;
  };
  // Only the whole part of the version counts: 8.9 and 8.1 both give 8.
  ArchiveHeader v89 = client;
  v89.version = 8.9f;
  // Truncation towards zero makes -0.5 and 0.5 both 0. Rounding down would give -1 and 0 and
  // refuse the pair.
  ArchiveHeader vneg = client;
  vneg.version = -0.5f;
  // Only 0.01 away from 8.0, yet its whole part is 7. A check that rounded or allowed a tolerance
  // would let it through.
  ArchiveHeader v799 = client;
  v799.version = 7.99f;
  ArchiveHeader type = client;
  type.words[0] = 5;
  ArchiveHeader date = client;
  date.words[5] = 28;
  ArchiveHeader name = client;
  name.name = "other";
  // Words 1 and 2 are carried in the header but not compared, so arbitrary values in them must not
  // cause a refusal.
  ArchiveHeader words12 = client;
  words12.words[1] = 77;
  words12.words[2] = -9;
  const std::string vtext = "Major version #'s of backup files must match on the frontend and backend.";
  const std::string ttext = "Backup type must match on the frontend and backend.";
  const std::string dtext = "Backup file dates must match on frontend and backend.";
  const std::string ntext = "Backup archive name must match on the frontend and backend.";
  std::vector<Case> cases = {
      {"8.9 against 8.1", v89, 8.1f, {1, 1}, {}},
      {"-0.5 against 0.5", vneg, 0.5f, {1, 1}, {}},
      {"7.99 against 8.0", v799, 8.0f, {-1}, {vtext}},
      {"type", type, 8.1f, {-1}, {ttext}},
      {"date word", date, 8.1f, {-1}, {dtext}},
      {"name", name, 8.1f, {-1}, {ntext}},
      {"words 1 and 2", words12, 8.1f, {1, 1}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir + "/h.bkup";
    write_file(path, archive_header(c.file));
    ArchiveHeader req = client;
    // Only the version varies on the requesting side; the other fields stay those of client, so
    // one difference at a time is tested.
    req.version = c.client_version;
    // The stderr text grows over the whole session. Cutting it at this offset keeps messages of
    // earlier cases out of the counts.
    size_t before = s.stderr_text().size();
    EXPECT_EQ(data_backup(s, 2, path, req, dir), c.replies);
    // Asked before stderr is read: a reply to the following command means the server is done with
    // the restore and its messages.
    ASSERT_TRUE(answers(s));
    std::string err = s.stderr_text().substr(before);
    for (const std::string& t : c.texts) EXPECT_EQ(count_of(err, t), 1) << err;
    if (c.replies[0] == -1) {
      EXPECT_EQ(count_of(err, "Could not read backup file header"), 1);
    }
  }
  // All four wrong at once: each text once, then the header line and a single -1.
  ArchiveHeader all = client;
  all.version = 3.0f;
  // The type word and two further words are changed together. The date text is still expected
  // once, not once for each differing word.
  all.words[0] = 9;
  all.words[3] = 1;
  all.words[4] = 1;
  all.name = "x";
  write_file(dir + "/all.bkup", archive_header(all));
  size_t before = s.stderr_text().size();
  EXPECT_EQ(data_backup(s, 2, dir + "/all.bkup", client, dir), std::vector<int>{-1});
  ASSERT_TRUE(answers(s));
  std::string err = s.stderr_text().substr(before);
  for (const std::string& t : {vtext, ttext, dtext, ntext}) EXPECT_EQ(count_of(err, t), 1) << err;
  EXPECT_EQ(count_of(err, "Could not read backup file header"), 1);
  // The specific reasons come first and the general line closes them, so the checks all run before
  // the header is given up.
  EXPECT_LT(err.find(ntext), err.find("Could not read backup file header"));
  // A header cut short.
  write_file(dir + "/cut.bkup", archive_header(client).substr(0, 40));
  // 40 of the header's 62 bytes: too short to compare, and answered like a mismatch with one -1.
  EXPECT_EQ(data_backup(s, 2, dir + "/cut.bkup", client, dir), std::vector<int>{-1});
  EXPECT_TRUE(answers(s));
}

// The expected layout is 62 bytes of header, a 25-byte section name field and then the section's
// data. Fixed offsets are used so that a change of the format shows up here.
TEST(BackupTestSection, SavesTheHeaderAndTheChosenSectionOnly) {
  std::string dir = make_temp_dir("bkup_testsect");
  ArchiveHeader h;
  {
    ServerSession s(with_test_sect(dir, "hash_data"));
    ASSERT_TRUE(s.start());
    EXPECT_EQ(data_backup(s, 0, dir + "/hash.bkup", h, dir), (std::vector<int>{1, 1}));
    std::string file = read_file(dir + "/hash.bkup");
    // Proves that data follows the name field, and also guards the substr calls below, which throw
    // when they start beyond the end.
    ASSERT_GT(file.size(), 62u + 25u);
    EXPECT_EQ(file.substr(0, 62), archive_header(h));
    EXPECT_EQ(file.substr(62, 25), section_field("hash_data"));
    // Restored under the same choice: the section and then the end.
    EXPECT_EQ(data_backup(s, 2, dir + "/hash.bkup", h, dir), (std::vector<int>{1, 1}));
    // A restore only reads its archive, so the file must be unchanged afterwards.
    EXPECT_EQ(read_file(dir + "/hash.bkup"), file);
    // An archive holding another section first is refused.
    write_file(dir + "/other.bkup", archive_header(h) + section_field("endline_data") + section_field("hash_data"));
    // The header is accepted with 1 before the sections are looked at, so the refusal arrives as
    // the second reply. That hash_data follows later in the file does not help: the chosen section
    // must come first.
    EXPECT_EQ(data_backup(s, 2, dir + "/other.bkup", h, dir), (std::vector<int>{1, -1}));
    EXPECT_TRUE(answers(s));
  }
  {
    ServerSession s(with_test_sect(dir, ""));
    ASSERT_TRUE(s.start());
    EXPECT_EQ(data_backup(s, 0, dir + "/none.bkup", h, dir), (std::vector<int>{1, 1}));
    // Equality with the bare header shows that neither a section name nor an end mark was written.
    EXPECT_EQ(read_file(dir + "/none.bkup"), archive_header(h));
  }
}

// The session's state is judged by saving it again: the same block_data bytes before and after a
// failed restore mean that the failure changed nothing in that section.
TEST(BackupRestore, CraftedArchivesFailCleanlyAndLeaveTheSessionAsItWas) {
  std::string dir = make_temp_dir("bkup_crafted");
  ServerSession s(with_test_sect(dir, "block_data"));
  ASSERT_TRUE(s.start());
  if (!open_blocks(s, dir)) GTEST_SKIP() << "case reader not linked in";
  ArchiveHeader h;
  ASSERT_EQ(data_backup(s, 0, dir + "/before.bkup", h, dir), (std::vector<int>{1, 1}));
  std::string before = read_file(dir + "/before.bkup");
  // More than 8 bytes of section data are needed so that half of it is a real cut inside the
  // section.
  ASSERT_GT(before.size(), 62u + 25u + 8u);
  std::string header = archive_header(h);
  std::string block_data = before.substr(62 + 25);
  struct Case {
    const char* what;
    std::string file;
    std::vector<int> replies;
    const char* text;
  };
  // An archive that ends right after its header is complete, hence 1 and 1. A cut name field is
  // refused even though its 10 bytes are as long as the name block_data itself, because the field
  // has to be there in its full 25 bytes.
  std::vector<Case> cases = {
      {"header only", header, {1, 1}, nullptr},
      {"25 zero bytes", header + std::string(25, '\0'), {1, -1}, "Section name '' not found in backup table."},
      {"unknown name", header + section_field("nosuch_data"), {1, -1},
       "Section name 'nosuch_data' not found in backup table."},
      {"cut name field", header + section_field("block_data").substr(0, 10), {1, -1}, "not found in backup table."},
      {"cut inside block_data", header + section_field("block_data") + block_data.substr(0, block_data.size() / 2),
       {1, -1}, "Backup restore of section 'block_data' failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir + "/crafted.bkup", c.file);
    size_t at = s.stderr_text().size();
    EXPECT_EQ(data_backup(s, 2, dir + "/crafted.bkup", h, dir), c.replies);
    std::string err = s.stderr_text().substr(at);
    if (c.text) {
      EXPECT_NE(err.find(c.text), std::string::npos) << err;
    }
    // Compared with the one save taken before the loop, so a small change left by an earlier case
    // would also be found here.
    ASSERT_EQ(data_backup(s, 0, dir + "/after.bkup", h, dir), (std::vector<int>{1, 1}));
    EXPECT_EQ(read_file(dir + "/after.bkup"), before) << "the session is as it was";
  }
}

// When the archive cannot be opened the server sends one negative reply and nothing after it. The
// codes tell the causes apart: -2 for an unknown user or mode, -3 for a path that cannot be
// opened, -4 for a directory.
TEST(BackupOpening, RefusalsComeAloneAndTheNextCommandAnswers) {
  std::string dir = make_temp_dir("bkup_open");
  // The dataset lies in the data subdirectory, not in the server's working directory. The last
  // step depends on this: data.case can be found only if the data path was changed.
  write_file(dir + "/data/model.geo", write_geometry(model_two_parts_7_and_3(), WriteOptions{}));
  write_file(dir + "/data/data.case", write_case(CaseLayout{.geometry = "model.geo", .match = ""}));
  mkdir((dir + "/adir").c_str(), 0755);
  ServerSession s(with_test_sect(dir, nullptr));
  ASSERT_TRUE(s.start());
  s.command("set data type");
  s.send_int(10);
  ArchiveHeader h;
  struct Case {
    const char* what;
    int mode;
    std::string file;
    int reply;
  };
  std::vector<Case> cases = {
      {"unknown user", 0, "~nosuchuser_corvexa/x", -2},
      {"missing file on restore", 2, dir + "/missing.bkup", -3},
      {"missing directory on save", 0, dir + "/nodir/x.bkup", -3},
      {"saving onto a directory", 0, dir + "/adir", -4},
      {"mode 1", 1, dir + "/x.bkup", -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The request names the data subdirectory in each case, so the refused commands are the only
    // thing that can have moved the data path.
    EXPECT_EQ(data_backup(s, c.mode, c.file, h, dir + "/data"), std::vector<int>{c.reply});
    EXPECT_TRUE(answers(s));
  }
  // The data path became the received directory although nothing was opened.
  s.command("read casefile");
  s.send_string("data.case");
  // Only failure is excluded; the reply's value is not of interest here.
  EXPECT_NE(s.recv_int(), -1);
}

// The counterpart of the opening failures: there the data path changes although nothing is opened,
// here a malformed item must be refused before the path is taken over.
TEST(BackupRequest, OverLongItemsAreDrainedAndRefusedBeforeAnythingChanges) {
  std::string dir = make_temp_dir("bkup_request");
  write_file(dir + "/data/model.geo", write_geometry(model_two_parts_7_and_3(), WriteOptions{}));
  write_file(dir + "/data/data.case", write_case(CaseLayout{.geometry = "model.geo", .match = ""}));
  ServerSession s(with_test_sect(dir, ""));
  ASSERT_TRUE(s.start());
  s.command("set data type");
  s.send_int(10);
  // Sends the items one by one, so that each can be given a wrong length. Mode 0 is a save. Only
  // the first reply is read, so a request that succeeds leaves its second reply for the caller to
  // collect.
  auto request = [&](const std::string& file, const std::string& name, const std::vector<int>& words,
                     const std::vector<float>& version, const std::string& data_dir) {
    s.command("data backup");
    s.send_int(0);
    s.send_string(file);
    s.send_string(name);
    s.send_ints(words);
    s.send_floats(version);
    s.send_string(data_dir);
    return s.recv_int();
  };
  std::string ok_file = dir + "/ok.bkup";
  std::vector<int> w7(7, 0);
  std::string data = dir + "/data";
  // The items after the over-long one are still sent. The server has to read them before it
  // answers, otherwise the next request would begin in the middle of this one. The requests below
  // run on the same link and would show it.
  EXPECT_EQ(request(std::string(300, 'a'), "n", w7, {8.3f}, data), -2) << "file name of 300";
  EXPECT_EQ(request(ok_file, std::string(30, 'n'), w7, {8.3f}, data), -2) << "archive name of 30";
  EXPECT_EQ(request(ok_file, "n", std::vector<int>(8, 1), {8.3f}, data), -2) << "8 header ints";
  EXPECT_EQ(request(ok_file, "n", w7, {8.3f, 1.0f}, data), -2) << "2 version floats";
  EXPECT_EQ(request(ok_file, "n", w7, {8.3f}, data + "/" + std::string(300, 'd')), -2) << "directory of 300";
  EXPECT_TRUE(answers(s));
  // None of them changed the data path or wrote the file.
  struct stat st;
  // stat must fail: the four requests that named this file were refused before it was created.
  EXPECT_NE(stat(ok_file.c_str(), &st), 0);
  s.command("read casefile");
  s.send_string("data.case");
  // data.case exists only in the data subdirectory, so failing to read it proves that the refused
  // requests left the path alone.
  EXPECT_EQ(s.recv_int(), -1) << "the data path is still the working directory";
  // 29 characters of archive name and a 255-character path are taken.
  EXPECT_EQ(request(ok_file, std::string(29, 'n'), w7, {8.3f}, data), 1);
  // The lambda has taken the header's reply; this is the one for the sections.
  EXPECT_EQ(s.recv_int(), 1);
}

// Each linked section, saved from one session, restored over a different non-empty session and
// saved again, gives the same bytes.
TEST(BackupRegistry, EveryLinkedSectionRoundTrips) {
  // One section at a time, each with its own directory and servers, so a difference in the bytes
  // points to a single handler.
  for (const char* sect : {"block_data", "hash_data", "geom_data", "endline_data"}) {
    SCOPED_TRACE(sect);
    std::string dir = make_temp_dir("bkup_registry");
    ArchiveHeader h;
    std::string first;
    {
      ServerSession a(with_test_sect(dir, sect));
      ASSERT_TRUE(a.start());
      if (!open_blocks(a, dir + "/a")) GTEST_SKIP() << "case reader not linked in";
      ASSERT_EQ(data_backup(a, 0, dir + "/first.bkup", h, dir + "/a"), (std::vector<int>{1, 1}));
      first = read_file(dir + "/first.bkup");
    }
    EXPECT_EQ(first.substr(62, 25), section_field(sect));
    ServerSession b(with_test_sect(dir, sect));
    ASSERT_TRUE(b.start());
    // Server b holds another geometry, so its own data has to be replaced. Restoring into an empty
    // server would not show whether old data is dropped or mixed in.
    ASSERT_TRUE(open_two_parts(b, dir + "/b"));
    ASSERT_EQ(data_backup(b, 0, dir + "/other.bkup", h, dir + "/b"), (std::vector<int>{1, 1}));
    // Only for these two sections are the sessions expected to differ. The check makes sure the
    // restore below has something to change; without it, equal bytes could come from a restore
    // that did nothing.
    if (std::string(sect) == "block_data" || std::string(sect) == "geom_data") {
      EXPECT_NE(read_file(dir + "/other.bkup"), first);
    }
    ASSERT_EQ(data_backup(b, 2, dir + "/first.bkup", h, dir + "/a"), (std::vector<int>{1, 1}));
    ASSERT_EQ(data_backup(b, 0, dir + "/second.bkup", h, dir + "/a"), (std::vector<int>{1, 1}));
    // Saved by a, restored and saved by b: a field that is lost, reordered or left over from b's
    // own session would change the bytes.
    EXPECT_EQ(read_file(dir + "/second.bkup"), first);
  }
}

// While a section's owner is not linked in, a whole save cannot be complete and fails.
TEST(BackupRegistry, ASaveWithAMissingSectionFails) {
  std::string dir = make_temp_dir("bkup_missing");
  ServerSession s(with_test_sect(dir, nullptr));
  ASSERT_TRUE(s.start());
  ArchiveHeader h;
  std::vector<int> r = data_backup(s, 0, dir + "/all.bkup", h, dir);
  // Both outcomes are valid, depending on which handlers are linked in. A complete archive must
  // end with the endline_data field, whose 25 bytes are the last because that section has no data
  // of its own.
  if (r == std::vector<int>{1, 1}) {
    std::string file = read_file(dir + "/all.bkup");
    EXPECT_EQ(file.substr(file.size() - 25), section_field("endline_data"));
  } else {
    // The header was written, hence the first 1; the failure belongs to the sections.
    EXPECT_EQ(r, (std::vector<int>{1, -1}));
    EXPECT_NE(s.stderr_text().find("has no handler in this server"), std::string::npos);
  }
  EXPECT_TRUE(answers(s));
}

// Every section saved at once: a case session with two parts written as a whole archive, then
// restored into a fresh server without its data files, which downloads the same geometry.
TEST(WholeArchive, ACaseSessionSavesAndRestoresInAFreshServer) {
  const std::string dir = make_temp_dir("wholearchive");
  Download before;
  std::vector<int> clients;
  ArchiveHeader h;
  {
    ServerSession s;
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(open_case_dataset(s, dir, model_two_parts_7_and_3()));
    BuiltParts b = create_parts(s, {7, 3});
    ASSERT_EQ(b.status, 0);
    clients = b.clients;
    before = loadp_many(s, clients, {3, 3});
    ASSERT_EQ(data_backup(s, 0, dir + "/all.bkup", h, dir), (std::vector<int>{1, 1})) << s.stderr_text();
    // The first server has to be gone before the restore, so that nothing can come from its
    // memory.
    s.command("Exit");
    EXPECT_EQ(s.wait_exit(), 0);
  }
  // With the geometry file deleted, the coordinates downloaded below can only come from the
  // archive.
  ASSERT_EQ(remove((dir + "/model.geo").c_str()), 0);
  ServerSession fresh;
  ASSERT_TRUE(fresh.start());
  ASSERT_EQ(data_backup(fresh, 2, dir + "/all.bkup", h, dir), (std::vector<int>{1, 1})) << fresh.stderr_text();
  // Uses the client numbers given out by the first server, so the part numbering has to survive as
  // well as the geometry.
  Download after = loadp_many(fresh, clients, {3, 3});
  EXPECT_EQ(after.nodes, before.nodes);
  EXPECT_EQ(after.polys, before.polys);
  // Fatal on a mismatch, because the loop indexes both lists with the same p.
  ASSERT_EQ(after.parts.size(), before.parts.size());
  for (size_t p = 0; p < after.parts.size(); ++p) {
    EXPECT_EQ(after.parts[p].x, before.parts[p].x);
    EXPECT_EQ(after.parts[p].z, before.parts[p].z);
  }
  EXPECT_TRUE(answers(fresh));
}

namespace {

// The mask keeps the permission, set-id and sticky bits and drops the file type. A missing file
// gives 0, which matches none of the modes expected below.
unsigned mode_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Names in a directory, sorted.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so two listings can be compared only when sorted.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// A save that runs out of room (the server's file-size limit below the archive's size) fails and
// leaves the archive saved before at the same path byte for byte, with no temporary beside it.
TEST(WholeArchive, AFailedSaveKeepsThePreviousArchive) {
  const std::string dir = make_temp_dir("fullarchive");
  const std::string path = dir + "/all.bkup";
  ArchiveHeader h;
  std::string good;
  {
    ServerSession s;
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(open_two_parts(s, dir));
    ASSERT_EQ(data_backup(s, 0, path, h, dir), (std::vector<int>{1, 1})) << s.stderr_text();
    // A new archive gets the mode of a new file; one saved over keeps the mode it had.
    const mode_t mask = umask(0);
    // umask can be read only by setting it, so the old value is put back at once. With a mask of
    // 022 the expected mode is 0644.
    umask(mask);
    EXPECT_EQ(mode_of(path), 0666 & ~mask);
    // 0640 is chosen by the test, so finding it after the next save shows that the mode was
    // carried over from the old file.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(data_backup(s, 0, path, h, dir), (std::vector<int>{1, 1}));
    EXPECT_EQ(mode_of(path), 0640u);
    // Read after the second save, since that is the archive the failed save must preserve.
    good = read_file(path);
    s.command("Exit");
    EXPECT_EQ(s.wait_exit(), 0);
  }
  ASSERT_GT(good.size(), 1000u);
  // Taken while the directory holds the dataset and the good archive. Opening the same dataset
  // again below rewrites the same names, so the listing stays comparable.
  const std::vector<std::string> before = names_in(dir);
  ServerOptions o;
  // Half the size of an archive of the same session: a 4000-byte archive gives a limit of 2000, so
  // the save starts and then fails part way.
  o.file_size_limit = static_cast<long>(good.size() / 2);
  ServerSession s(o);
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(open_two_parts(s, dir));
  ArchiveHeader other = h;
  // Another archive name makes the new header differ from the old one, so even a save that
  // overwrote only the first bytes would be noticed.
  other.name = "other";
  EXPECT_EQ(data_backup(s, 0, path, other, dir), (std::vector<int>{1, -1}));
  const std::string after = read_file(path);
  // Compared as a bool so that a failure prints the two sizes and not two binary archives.
  EXPECT_TRUE(after == good) << "the archive now holds " << after.size() << " bytes of " << good.size();
  EXPECT_EQ(names_in(dir), before) << "no temporary is left";
  // A failed save at a new path leaves nothing there.
  EXPECT_EQ(data_backup(s, 0, dir + "/new.bkup", other, dir), (std::vector<int>{1, -1}));
  EXPECT_EQ(names_in(dir), before);
  EXPECT_TRUE(answers(s));
}
