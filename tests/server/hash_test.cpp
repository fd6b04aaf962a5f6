// Numbered hash tables: set-up, entry hand-out and growth, the find-or-insert family, failure
// paths, and the "hash_data" archive section against an image written from its layout.
#include "server/hash.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server/errors.h"
#include "server/tempmem.h"

namespace {

// Tests find-or-insert tables that keep their entries in one int array. A key's remainder by the
// bucket count picks a bucket head, which holds the offset of the chain's first entry; an entry's
// last int is the offset of the next one, and -1 ends the chain. Unused offsets wait on a stack
// that hands out the most recently freed first. The tests call the functions, then read
// descriptors and arrays directly to check placement as well as answers. Tables, the error code
// and the failure countdown are globals, so they are put back before and after each test.
class HashTables : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    for (int t = 0; t < HASH_TABLE_COUNT; ++t) {
      t_free_hash_table(t);
      Hash_tables[t] = HASH_TABLE_DESC{};
    }
    Cx_err = 0;
    Cx_alloc_fail_after = 0;
  }
};

// ---- the image writer: 4-byte little-endian words as the section lays them out

struct Image {
  std::string bytes;
  Image& word(uint32_t w) {
    // Low byte first whatever the host's byte order: 0x41000000 becomes 00 00 00 41, and -1
    // becomes four FF bytes. Returning the image lets a section be written as one chained
    // expression.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((w >> (8 * i)) & 0xFF));
    return *this;
  }
  Image& ints(std::initializer_list<int32_t> v) {
    for (int32_t x : v) word(static_cast<uint32_t>(x));
    return *this;
  }
  Image& ints(const std::vector<int32_t>& v) {
    for (int32_t x : v) word(static_cast<uint32_t>(x));
    return *this;
  }
};

std::string file_bytes(FILE* f) {
  std::string out;
  // Rewinding also makes the switch from writing to reading legal on an update stream, and it
  // starts at the first byte wherever the writer stopped.
  rewind(f);
  // An int, because the images are full of FF bytes from -1 words and a char could not tell those
  // from EOF.
  int c;
  while ((c = fgetc(f)) != EOF) out.push_back(static_cast<char>(c));
  return out;
}

// The bytes in a temporary file, or behind a pipe (a stream whose length cannot be told).
FILE* file_with(const std::string& bytes, bool through_pipe = false) {
  if (through_pipe) {
    int fd[2];
    if (pipe(fd) != 0) return nullptr;
    if (write(fd[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return nullptr;
    // With the writing end closed, a reader that runs past the last byte gets end of file instead
    // of waiting.
    close(fd[1]);
    return fdopen(fd[0], "r");
  }
  FILE* f = tmpfile();
  fwrite(bytes.data(), 1, bytes.size(), f);
  rewind(f);
  return f;
}

std::vector<int32_t> copy(const int32_t* p, int n) { return std::vector<int32_t>(p, p + n); }

TEST_F(HashTables, SetUpHandsOutEntriesFromTheEndOfMemory) {
  int32_t* heads = init_hash_table(0, 10, 3);
  ASSERT_NE(heads, nullptr);
  const HASH_TABLE_DESC& d = Hash_tables[0];
  // An even size is raised by one, so 10 becomes 11 entries and as many buckets. Memory is 11 * 3
  // = 33 ints. The free stack lists offsets 0, 3 and so on up to 30, and top is the index of its
  // last used slot, 10, so 30 is handed out first and 27 next.
  EXPECT_EQ(d.entries, 11);
  EXPECT_EQ(d.length, 3);
  EXPECT_EQ(d.top, 10);
  EXPECT_EQ(d.memlen, 33);
  EXPECT_EQ(d.buckets, 11);
  EXPECT_EQ(d.identifier, -1);
  for (int b = 0; b < 11; ++b) EXPECT_EQ(heads[b], -1);
  EXPECT_EQ(alloc_hash_chunk(0), 30);
  EXPECT_EQ(alloc_hash_chunk(0), 27);

  ASSERT_NE(init_hash_table(1, 7, 4), nullptr);  // odd sizes stay
  EXPECT_EQ(Hash_tables[1].buckets, 7);
}

TEST_F(HashTables, GrowthByATenthAtLeastTen) {
  ASSERT_NE(init_hash_table(0, 10, 3), nullptr);
  for (int k = 10; k >= 0; --k) ASSERT_EQ(alloc_hash_chunk(0), 3 * k);
  EXPECT_EQ(alloc_hash_chunk(0), 60);  // entry 20 of the 21 now held
  EXPECT_EQ(Hash_tables[0].entries, 21);
  EXPECT_EQ(Hash_tables[0].memlen, 63);
  for (int e = 19; e >= 11; --e) ASSERT_EQ(alloc_hash_chunk(0), 3 * e);
  EXPECT_EQ(Hash_tables[0].entries, 21);
  EXPECT_EQ(alloc_hash_chunk(0), 90);  // 21 / 10 is 2, raised to 10: entry 30 of 31
  EXPECT_EQ(Hash_tables[0].entries, 31);

  ASSERT_NE(init_hash_table(1, 200, 2), nullptr);  // 201 entries grow by 20
  for (int k = 0; k < 201; ++k) ASSERT_GE(alloc_hash_chunk(1), 0);
  EXPECT_EQ(alloc_hash_chunk(1), 2 * 220);
  EXPECT_EQ(Hash_tables[1].entries, 221);
}

TEST_F(HashTables, FreedEntriesComeBackFirst) {
  ASSERT_NE(init_hash_table(3, 3, 5), nullptr);
  int a = alloc_hash_chunk(3);
  int b = alloc_hash_chunk(3);
  EXPECT_EQ(free_hash_chunk(a, 3), 1);
  EXPECT_EQ(free_hash_chunk(b, 3), 1);
  EXPECT_EQ(alloc_hash_chunk(3), b);
  EXPECT_EQ(alloc_hash_chunk(3), a);

  // Offsets that are no entry, and a stack that is already full, are refused.
  testing::internal::CaptureStderr();
  // 3 is not a multiple of the entry length 5, 15 is one past the last of the 15 ints, and -5 is
  // negative.
  EXPECT_EQ(free_hash_chunk(3, 3), -1);
  EXPECT_EQ(free_hash_chunk(15, 3), -1);
  EXPECT_EQ(free_hash_chunk(-5, 3), -1);
  EXPECT_EQ(free_hash_chunk(a, 3), 1);
  EXPECT_EQ(free_hash_chunk(b, 3), 1);
  EXPECT_EQ(free_hash_chunk(b, 3), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("free_hash_chunk()"), std::string::npos);
  EXPECT_EQ(Hash_tables[3].top, 2);
}

TEST_F(HashTables, KeyValueFamilyFindsOrInserts) {
  using Op = int (*)(int, int, int*);
  // The variable holds value before the call and out after it; rc is 1 when the key was already
  // there. An insert therefore returns 0, and so does a lookup of a missing key, which leaves the
  // caller's value as it was.
  struct Step {
    int key, create, value;
    int rc, out;
  };
  const std::vector<Step> steps = {
      {5, 0, 99, 0, 99},                        // absent, not created
      {5, 1, 7, 0, 7},                          // stored
      {5, 0, 0, 1, 7},                          // found
      {5, 1, 9, 1, 7},                          // an existing entry is never changed
      {5, 0, 0, 1, 7},      {3, 1, 30, 0, 30},  // 3 and 14 share a chain of 11 buckets
      {14, 1, 140, 0, 140}, {3, 0, 0, 1, 30},  {14, 0, 0, 1, 140}, {25, 0, -1, 0, -1},  // same chain, absent
      {0, 1, 1, 0, 1},      {0, 0, 0, 1, 1},
  };
  struct Member {
    const char* name;
    Op op;
    int table;
  } members[] = {
      {"hash_for_ids", hash_for_ids, 0},
      {"hash_for_elem_to_part", hash_for_elem_to_part, 0},
      {"hash_for_nodes_partial", hash_for_nodes_partial, 0},
      {"hash_for_ids_2", hash_for_ids_2, 2},
      {"hash_for_ids_abaqus", hash_for_ids_abaqus, 2},
      {"hash_for_elems_partial", hash_for_elems_partial, 1},
  };
  for (const Member& m : members) {
    SCOPED_TRACE(m.name);
    reset();
    // Sets up every table, not just the one under test, so that a write to the wrong one shows as
    // a changed top below.
    for (int t = 0; t < HASH_TABLE_COUNT; ++t) ASSERT_NE(init_hash_table(t, 10, 3), nullptr);
    for (const Step& s : steps) {
      int v = s.value;
      EXPECT_EQ(m.op(s.key, s.create, &v), s.rc) << "key " << s.key;
      EXPECT_EQ(v, s.out) << "key " << s.key;
    }
    // Chains keep insertion order: 3 was linked before 14.
    const int32_t* heads = hash_heads(m.table);
    const int32_t* mem = hash_memory(m.table);
    // With 11 buckets, 3 and 14 both leave remainder 3. A three-int entry is key, value, link, so
    // off + 2 leads from 3 to 14 and then to the -1 that ends the chain.
    int off = heads[3];
    ASSERT_GE(off, 0);
    EXPECT_EQ(mem[off], 3);
    ASSERT_GE(mem[off + 2], 0);
    EXPECT_EQ(mem[mem[off + 2]], 14);
    EXPECT_EQ(mem[mem[off + 2] + 2], -1);
    // Other tables saw nothing.
    for (int t = 0; t < HASH_TABLE_COUNT; ++t) {
      if (t != m.table) {
        EXPECT_EQ(Hash_tables[t].top, 10) << t;
      }
    }
  }
}

TEST_F(HashTables, WideEntriesMatchOnAllTheirKeys) {
  ASSERT_NE(init_hash_table(0, 5, 5), nullptr);
  ASSERT_NE(init_hash_table(1, 5, 4), nullptr);
  int v = 11, v2 = 12;
  EXPECT_EQ(hash_for_elems(8, 1, &v, &v2), 0);
  v = v2 = 0;
  EXPECT_EQ(hash_for_elems(8, 0, &v, &v2), 1);
  EXPECT_EQ(v, 11);
  EXPECT_EQ(v2, 12);
  v = 0;
  EXPECT_EQ(hash_for_elems(13, 0, &v, &v2), 0);

  // Edges: (key, key2) pairs, sharing a chain when key is equal.
  struct Edge {
    int key, key2, create, value, rc, out;
  } edges[] = {{2, 9, 1, 100, 0, 100}, {2, 7, 1, 200, 0, 200}, {2, 9, 0, 0, 1, 100},
               {2, 7, 1, 5, 1, 200},   {2, 8, 0, -3, 0, -3},   {7, 2, 0, -3, 0, -3}};
  // The pair is ordered: (2, 7) is stored, yet (7, 2) is absent although 7 and 2 share one of the
  // 5 buckets. Asking to create (2, 7) again returns the stored 200 and not the 5 passed in.
  for (const Edge& e : edges) {
    int val = e.value;
    EXPECT_EQ(hash_for_sever(e.key, e.create, &val, e.key2), e.rc) << e.key << "," << e.key2;
    EXPECT_EQ(val, e.out);
  }

  ASSERT_NE(init_hash_table(0, 5, 5), nullptr);
  v = 1, v2 = 2;
  EXPECT_EQ(hash_for_devclip(4, 1, &v, &v2, 6), 0);
  v = 3, v2 = 4;
  EXPECT_EQ(hash_for_devclip(4, 1, &v, &v2, 9), 0);
  v = v2 = 0;
  EXPECT_EQ(hash_for_devclip(4, 0, &v, &v2, 6), 1);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(v2, 2);
  EXPECT_EQ(hash_for_devclip(4, 0, &v, &v2, 9), 1);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(v2, 4);
  const int32_t* mem = hash_memory(0);
  // The first pair stored, (4, 6), heads the chain since later entries are linked behind it. The
  // link's value is taken from memory itself, so just the first four ints are pinned.
  int head = hash_heads(0)[4];
  EXPECT_EQ(copy(mem + head, 5), (std::vector<int32_t>{4, 6, 1, 2, mem[head + 4]}));  // key, key2, values

  ASSERT_NE(init_hash_table(0, 5, 5), nullptr);
  int k2 = 1, k3 = 2;
  v = 50;
  EXPECT_EQ(hash_for_period(3, 1, &v, &k2, &k3), 0);
  k3 = 5;
  v = 0;
  EXPECT_EQ(hash_for_period(3, 0, &v, &k2, &k3), 0);
  k3 = 2;
  EXPECT_EQ(hash_for_period(3, 0, &v, &k2, &k3), 1);
  EXPECT_EQ(v, 50);
}

TEST_F(HashTables, TriplesAnswerWhetherTheyWereNew) {
  ASSERT_NE(init_hash_table(0, 5, 4), nullptr);
  ASSERT_NE(init_hash_table(1, 5, 4), nullptr);
  // Here 1 means the triple was new, the reverse of the functions that return 1 for found. Order
  // counts, so {4, 2, 1} differs from {4, 1, 2}, and 9 shares the bucket of 4 without matching it.
  // The two functions keep separate sets: hash_for_n3s finds {4, 1, 2} new after hash_for_bnd has
  // stored it.
  struct Case {
    int (*op)(int*);
    int triple[3];
    int rc;
  } cases[] = {
      {hash_for_bnd, {4, 1, 2}, 1}, {hash_for_bnd, {4, 1, 2}, 0}, {hash_for_bnd, {4, 2, 1}, 1},
      {hash_for_bnd, {9, 1, 2}, 1}, {hash_for_bnd, {9, 1, 2}, 0}, {hash_for_n3s, {4, 1, 2}, 1},
      {hash_for_n3s, {4, 1, 2}, 0},
  };
  for (Case& c : cases)
    EXPECT_EQ(c.op(c.triple), c.rc) << c.triple[0] << " " << c.triple[1] << " " << c.triple[2];
}

TEST_F(HashTables, ElementIdsMapToPartTypeAndNumber) {
  ASSERT_NE(init_hash_table(3, 10, 5), nullptr);
  int count = -7;
  int parts[4] = {4}, types[4] = {2}, numbers[4] = {17};
  EXPECT_EQ(hash_elemid_to_part_eltypnum(3, 1, &count, parts, types, numbers), 0);
  EXPECT_EQ(count, -7);  // insert leaves the count alone
  parts[0] = 9, types[0] = 5, numbers[0] = 1;
  EXPECT_EQ(hash_elemid_to_part_eltypnum(3, 1, &count, parts, types, numbers), 0);
  parts[0] = 1, types[0] = 6, numbers[0] = 2;
  EXPECT_EQ(hash_elemid_to_part_eltypnum(14, 1, &count, parts, types, numbers), 0);  // same chain
  parts[0] = 4, types[0] = 0, numbers[0] = 0;
  EXPECT_EQ(hash_elemid_to_part_eltypnum(3, 1, &count, parts, types, numbers), 1);
  EXPECT_EQ(types[0], 2);
  EXPECT_EQ(numbers[0], 17);

  // Part -1 asks for the id in all parts, listed in the order they were inserted. Id 14 is in the
  // same chain and must not appear.
  parts[0] = -1;
  EXPECT_EQ(hash_elemid_to_part_eltypnum(3, 0, &count, parts, types, numbers), 1);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(parts[0], 4);
  EXPECT_EQ(types[0], 2);
  EXPECT_EQ(numbers[0], 17);
  EXPECT_EQ(parts[1], 9);
  EXPECT_EQ(types[1], 5);
  EXPECT_EQ(numbers[1], 1);

  parts[0] = 9;
  EXPECT_EQ(hash_elemid_to_part_eltypnum(3, 0, &count, parts, types, numbers), 1);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(numbers[0], 1);
  parts[0] = 2;
  EXPECT_EQ(hash_elemid_to_part_eltypnum(3, 0, &count, parts, types, numbers), 0);
  EXPECT_EQ(count, 0);
  parts[0] = -1;
  EXPECT_EQ(hash_elemid_to_part_eltypnum(25, 0, &count, parts, types, numbers), 0);
  EXPECT_EQ(count, 0);
}

TEST_F(HashTables, FloatHashReportsTheOtherOwnersOfAPoint) {
  ASSERT_NE(init_hash_table(1, 10, 6), nullptr);
  // A point is known by its hash value and both ids. The second argument is the owner and the
  // third its value: a call stores the entry when no other owner holds the point, and otherwise
  // returns 1 and lists the entries of other owners.
  int ids[2] = {123, -456};
  int count = -1, owners[4], values[4];
  EXPECT_EQ(float_hash(77, 1, 10, ids, &count, owners, values), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(float_hash(77, 2, 20, ids, &count, owners, values), 1);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(owners[0], 1);
  EXPECT_EQ(values[0], 10);
  EXPECT_EQ(float_hash(77, 3, 30, ids, &count, owners, values), 1);
  ASSERT_EQ(count, 1);  // part 2 was not stored
  EXPECT_EQ(owners[0], 1);

  // Owner 1 adds a second entry for the same point, since entries of its own do not count as a
  // clash. That is why owner 4 below gets two answers, 10 and 11.
  EXPECT_EQ(float_hash(77, 1, 11, ids, &count, owners, values), 0);  // only its own entry: stored
  // Differs in the sign of the second id, so it is another point even though the hash value is
  // again 77.
  int other[2] = {123, 456};
  EXPECT_EQ(float_hash(77, 5, 50, other, &count, owners, values), 0);
  EXPECT_EQ(float_hash(88, 6, 60, ids, &count, owners, values), 0);  // 88 shares the chain of 77
  EXPECT_EQ(float_hash(77, 4, 40, ids, &count, owners, values), 1);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(owners[0], 1);
  EXPECT_EQ(values[0], 10);
  EXPECT_EQ(owners[1], 1);
  EXPECT_EQ(values[1], 11);
}

TEST_F(HashTables, ContentsSurviveGrowth) {
  ASSERT_NE(init_hash_table(0, 10, 3), nullptr);
  // 500 inserts into a table that starts with 11 entries enlarge its memory again and again. Links
  // are offsets into that memory rather than pointers, so they hold when the block moves.
  for (int k = 0; k < 500; ++k) {
    int v = 3 * k + 1;
    ASSERT_EQ(hash_for_ids(k * 7, 1, &v), 0);
  }
  EXPECT_GT(Hash_tables[0].entries, 500);
  for (int k = 0; k < 500; ++k) {
    int v = -1;
    ASSERT_EQ(hash_for_ids(k * 7, 0, &v), 1) << k;
    ASSERT_EQ(v, 3 * k + 1);
  }
}

// The runs of inserts leave tables 2 and 3 as one call per item does: duplicates found, negative
// keys reported, growth when the free entries run out, the same chains and free stack; also on
// a table that is not set up, and a version that moves with them.
TEST_F(HashTables, RunsOfInsertsMatchSingleCalls) {
  struct Item {
    int32_t id;
    int16_t type;
  };
  std::vector<Item> items;
  // Multiplying by 7 modulo 23 gives 23 different ids and then repeats, so item 23 has the id of
  // item 0. That yields duplicates, and also more distinct ids than the 9 and 11 entries the
  // tables start with, which forces growth.
  for (int k = 0; k < 40; ++k) items.push_back({(k * 7) % 23, static_cast<int16_t>(k % 3)});
  items[5].id = -3;
  items[30].id = items[2].id;
  std::vector<int32_t> numbers;
  for (int k = 0; k < 40; ++k) numbers.push_back(100 + k);
  struct Image2 {
    HASH_TABLE_DESC d[2];
    std::vector<int32_t> heads[2], mem[2], avail[2];
    std::string err;
    int cx;
  };
  // Builds tables 2 and 3 from scratch, through the run functions or through one call per item,
  // and returns what can be compared: descriptors, arrays, error text and error code.
  auto build = [&](bool runs, bool set_up, int elem_length = 5) {
    reset();
    if (set_up) {
      EXPECT_NE(init_hash_table(2, 9, 3), nullptr);
      EXPECT_NE(init_hash_table(3, 11, elem_length), nullptr);
    }
    const uint64_t v2 = hash_table_version(2);
    testing::internal::CaptureStderr();
    if (runs) {
      // The 1 is the value of the first item; later ones count up, matching k + 1 in the loop
      // below. The 4 in the next call is the part shared by the whole run.
      hash_for_ids_abaqus_run(&items[0].id, sizeof(Item), 1, static_cast<int>(items.size()));
      hash_elemid_to_part_eltypnum_run(&items[0].id, &items[0].type, sizeof(Item), 4, numbers.data(),
                                       static_cast<int>(items.size()));
    } else {
      for (size_t k = 0; k < items.size(); ++k) {
        int value = static_cast<int>(k) + 1;
        hash_for_ids_abaqus(items[k].id, 1, &value);
      }
      for (size_t k = 0; k < items.size(); ++k) {
        int count = 0, part = 4, type = items[k].type, number = numbers[k];
        hash_elemid_to_part_eltypnum(items[k].id, 1, &count, &part, &type, &number);
      }
    }
    Image2 im;
    im.err = testing::internal::GetCapturedStderr();
    im.cx = Cx_err;
    if (set_up) {
      EXPECT_NE(hash_table_version(2), v2);
    }
    for (int t = 0; t < 2; ++t) {
      im.d[t] = Hash_tables[2 + t];
      if (!set_up) continue;
      im.heads[t] = copy(hash_heads(2 + t), im.d[t].buckets);
      im.mem[t] = copy(hash_memory(2 + t), im.d[t].memlen);
      im.avail[t] = copy(hash_avail(2 + t), im.d[t].entries);
    }
    return im;
  };
  for (bool set_up : {true, false}) {
    SCOPED_TRACE(set_up);
    const Image2 one = build(false, set_up), run = build(true, set_up);
    if (!set_up) {
      EXPECT_NE(one.err.find("Hash table 2 is not set up"), std::string::npos) << one.err;
    }
    // The texts are compared whole, so the runs must give the same reports in the same order and
    // number, also for tables that are not set up.
    EXPECT_EQ(run.err, one.err);
    EXPECT_EQ(run.cx, one.cx);
    for (int t = 0; t < 2; ++t) {
      EXPECT_EQ(memcmp(&run.d[t], &one.d[t], sizeof run.d[t]), 0);
      EXPECT_EQ(run.heads[t], one.heads[t]);
      EXPECT_EQ(run.mem[t], one.mem[t]);
      EXPECT_EQ(run.avail[t], one.avail[t]);
    }
    if (set_up) {
      EXPECT_NE(one.err.find("Negative key -3"), std::string::npos) << one.err;
      EXPECT_GT(one.d[0].entries, 9);   // grown
    }
  }
  // Element entries too short for the layout: every item refused once.
  const Image2 one = build(false, true, 4), run = build(true, true, 4);
  EXPECT_EQ(run.err, one.err);
  EXPECT_EQ(run.mem[1], one.mem[1]);
  EXPECT_NE(one.err.find("Hash table 3 is not set up for entries of 5 ints"), std::string::npos) << one.err;
}

TEST_F(HashTables, RefusedCallsStoreNothing) {
  ASSERT_NE(init_hash_table(0, 10, 3), nullptr);
  ASSERT_NE(init_hash_table(1, 10, 4), nullptr);
  int v = 1;
  int triple[3] = {-4, 1, 2};
  testing::internal::CaptureStderr();
  // A refused id returns 0, as a missing one would, and a refused triple returns 1, as a new one
  // would. The return value does not reveal the refusal; Cx_err and the report do, and top shows
  // that no entry was taken.
  EXPECT_EQ(hash_for_ids(-1, 1, &v), 0);
  EXPECT_EQ(hash_for_bnd(triple), 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Cx_err, CXE_CHECK);
  EXPECT_NE(err.find("hash_for_ids()"), std::string::npos) << err;
  EXPECT_NE(err.find("Negative key -1 refused for hash table 0"), std::string::npos) << err;
  EXPECT_EQ(Hash_tables[0].top, 10);
  EXPECT_EQ(Hash_tables[1].top, 10);

  // A table whose storage was released, one never set up, and entries too short for the layout.
  t_free_hash_table(1);
  testing::internal::CaptureStderr();
  int e[3] = {1, 2, 3};
  EXPECT_EQ(hash_for_bnd(e), 1);
  EXPECT_EQ(hash_for_ids_2(4, 1, &v), 0);
  EXPECT_EQ(float_hash(1, 1, 1, e, &v, e, e), 0);  // table 1 freed
  int count = 5;
  EXPECT_EQ(hash_elemid_to_part_eltypnum(1, 0, &count, e, e, e), 0);
  // The count is written even when the call is refused: 5 becomes 0, so a caller looping over it
  // does nothing.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(alloc_hash_chunk(1), -1);
  EXPECT_EQ(hash_for_devclip(1, 1, &v, &v, 2), 0);  // table 0 holds 3-int entries
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Hash table 1 is not set up"), std::string::npos) << err;
  EXPECT_NE(err.find("Hash table 2 is not set up"), std::string::npos) << err;
  EXPECT_EQ(Hash_tables[0].top, 10);
}

TEST_F(HashTables, IdentifierBelongsToTheUser) {
  ASSERT_NE(init_hash_table(2, 4, 3), nullptr);
  EXPECT_EQ(get_hash_identifier(2), -1);
  set_hash_identifier(2, 33);
  EXPECT_EQ(get_hash_identifier(2), 33);
  int v = 1;
  hash_for_ids_2(1, 1, &v);
  EXPECT_EQ(get_hash_identifier(2), 33);
  // This gives up the identifier alone; releasing the storage is the job of t_free_hash_table.
  free_hash_table(2);
  EXPECT_EQ(get_hash_identifier(2), -1);
  EXPECT_EQ(hash_for_ids_2(1, 0, &v), 1);  // entries stay
  set_hash_identifier(2, 8);
  ASSERT_NE(init_hash_table(2, 4, 3), nullptr);
  EXPECT_EQ(get_hash_identifier(2), -1);
  EXPECT_EQ(hash_for_ids_2(1, 0, &v), 0);  // a new set-up drops the entries
}

TEST_F(HashTables, SetUpFailuresReportEachArray) {
  // Set-up allocates bucket heads, entry memory and the free stack in that order, and fail_after
  // picks the first, second or third of them to fail.
  struct Case {
    int fail_after;
    std::vector<std::string> details;
  } cases[] = {
      {1, {"Allocating T_HASH_TABLE for table 2: "}},
      {2, {"Allocating T_HASH_MEM for table 2: ", "Allocating T_HASH_MEM: "}},
      {3, {"Allocating T_HASH_AVAIL for 2: ", "Allocating T_HASH_AVAIL: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail_after);
    reset();
    Cx_alloc_fail_after = c.fail_after;
    testing::internal::CaptureStderr();
    EXPECT_EQ(init_hash_table(2, 8, 3), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Cx_err, 1);
    EXPECT_NE(err.find("TA_D1()"), std::string::npos);
    EXPECT_NE(err.find("\nE> init_hash_table()\n  in hash.cpp at line "), std::string::npos) << err;
    size_t at = 0;
    for (const std::string& d : c.details) {
      size_t found = err.find(d, at);
      ASSERT_NE(found, std::string::npos) << d << "\n" << err;
      // The search goes on from the message just found, not from behind it; that works because no
      // detail text is contained in the one before it.
      at = found;
    }
    EXPECT_EQ(Hash_tables[2].buckets, 9);  // the descriptor holds the new sizes ...
    int v = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(hash_for_ids_2(3, 1, &v), 0);  // ... but the table serves nothing until set up
    testing::internal::GetCapturedStderr();
    ASSERT_NE(init_hash_table(2, 8, 3), nullptr);
    EXPECT_EQ(hash_for_ids_2(3, 1, &v), 0);
    EXPECT_EQ(hash_for_ids_2(3, 0, &v), 1);
  }
}

TEST_F(HashTables, FailedGrowthLeavesTheTableAsItWas) {
  struct Case {
    int fail_after;
    const char* message;
  } cases[] = {{1, "E> Error reallocating hash table memory\n"},
               {2, "E> Error reallocating hash table avail stack\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    reset();
    ASSERT_NE(init_hash_table(0, 4, 3), nullptr);
    for (int k = 0; k < 5; ++k) {
      int v = 10 * k;
      ASSERT_EQ(hash_for_ids(k, 1, &v), 0);
    }
    HASH_TABLE_DESC before = Hash_tables[0];
    // Growth enlarges the entry memory first and the free stack second. In the second case the
    // memory has already been enlarged when the stack fails, and the descriptor must still give
    // the old sizes.
    Cx_alloc_fail_after = c.fail_after;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(alloc_hash_chunk(0), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    EXPECT_EQ(memcmp(&before, &Hash_tables[0], sizeof before), 0);
    int v = 99;
    EXPECT_EQ(hash_for_ids(4, 0, &v), 1);
    EXPECT_EQ(v, 40);
    // The next call grows.
    v = 50;
    EXPECT_EQ(hash_for_ids(5, 1, &v), 0);
    EXPECT_EQ(Hash_tables[0].entries, 15);
    for (int k = 0; k <= 5; ++k) {
      ASSERT_EQ(hash_for_ids(k, 0, &v), 1);
      EXPECT_EQ(v, 10 * k);
    }
  }
  // A find-or-insert whose entry cannot be had stores nothing.
  reset();
  // One entry and one bucket: the first triple fills the table and the second needs growth, which
  // is made to fail. The call still answers 1, so the arrays are read to show that entry 0 is
  // alone in its chain, with -1 in its fourth int.
  ASSERT_NE(init_hash_table(1, 1, 4), nullptr);
  int t1[3] = {1, 1, 1}, t2[3] = {2, 2, 2};
  EXPECT_EQ(hash_for_bnd(t1), 1);
  Cx_alloc_fail_after = 1;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(hash_for_bnd(t2), 1);
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(hash_heads(1)[0], 0);  // still the one entry, unlinked to anything
  EXPECT_EQ(hash_memory(1)[3], -1);
  EXPECT_EQ(hash_for_bnd(t2), 1);  // now stored
  EXPECT_EQ(hash_for_bnd(t2), 0);
}

// ---- archive section

// Table 2: 5 buckets of 3-int entries, keys 1 and 6 (one chain), identifier 42. Table 3 never
// set up.
void fill_small_table() {
  ASSERT_NE(init_hash_table(2, 4, 3), nullptr);
  set_hash_identifier(2, 42);
  int v = 10;
  ASSERT_EQ(hash_for_ids_2(1, 1, &v), 0);
  v = 60;
  ASSERT_EQ(hash_for_ids_2(6, 1, &v), 0);
}

std::string small_table_image() {
  Image im;
  im.word(0x41000000);                                        // version 8.0
  im.ints({1});                                               // table 2 present
  im.ints({5, 3, 2, 15, 5, 42});                              // entries, length, top, memlen, buckets, id
  // Key 1 took the first free offset, 12, and key 6 the next, 9. Both leave remainder 1 with 5
  // buckets, so head 1 is 12, the entry there is 1, 10, 9, and its link leads to 6, 60, -1 at
  // offset 9.
  im.ints({-1, 12, -1, -1, -1});                              // bucket heads
  im.ints({0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 60, -1, 1, 10, 9});  // entry memory
  // Top is 2, so 0, 3 and 6 are free; 9 and 12 are what the stack still held when they were handed
  // out.
  im.ints({0, 3, 6, 9, 12});                                  // free stack, also above the top
  im.ints({0});                                               // table 3 absent
  return im.bytes;
}

TEST_F(HashTables, SaveWritesTheSectionLayout) {
  fill_small_table();
  FILE* f = tmpfile();
  ASSERT_EQ(hash_bkup(f, 0), 1);
  std::string got = file_bytes(f);
  fclose(f);
  std::string want = small_table_image();
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(got, want);
  // Checks the byte order against a literal, apart from the Image writer. The explicit length is
  // needed because the text begins with zero bytes.
  EXPECT_EQ(got.substr(0, 4), std::string("\x00\x00\x00\x41", 4));

  // Modes other than 0 and 2 do nothing.
  f = tmpfile();
  EXPECT_EQ(hash_bkup(f, 1), 1);
  EXPECT_EQ(file_bytes(f), "");
  fclose(f);

  // A table whose storage was released has nothing to save.
  t_free_hash_table(2);
  f = tmpfile();
  ASSERT_EQ(hash_bkup(f, 0), 1);
  EXPECT_EQ(file_bytes(f), Image().word(0x41000000).ints({0, 0}).bytes);
  fclose(f);
}

TEST_F(HashTables, RestoreRoundTrips) {
  fill_small_table();
  ASSERT_NE(init_hash_table(3, 6, 5), nullptr);
  int count, parts[2] = {7}, types[2] = {3}, numbers[2] = {11};
  ASSERT_EQ(hash_elemid_to_part_eltypnum(20, 1, &count, parts, types, numbers), 0);
  HASH_TABLE_DESC d2 = Hash_tables[2], d3 = Hash_tables[3];
  std::vector<int32_t> mem3 = copy(hash_memory(3), d3.memlen);

  FILE* f = tmpfile();
  ASSERT_EQ(hash_bkup(f, 0), 1);
  reset();
  ASSERT_NE(init_hash_table(2, 40, 7), nullptr);  // different shape, to be replaced
  rewind(f);
  ASSERT_EQ(hash_bkup(f, 2), 1);
  EXPECT_EQ(fgetc(f), EOF);  // read exactly what was written
  fclose(f);

  EXPECT_EQ(memcmp(&Hash_tables[2], &d2, sizeof d2), 0);
  EXPECT_EQ(memcmp(&Hash_tables[3], &d3, sizeof d3), 0);
  EXPECT_EQ(copy(hash_memory(3), d3.memlen), mem3);
  int v = 0;
  EXPECT_EQ(hash_for_ids_2(6, 0, &v), 1);
  EXPECT_EQ(v, 60);
  EXPECT_EQ(hash_for_ids_2(1, 0, &v), 1);
  EXPECT_EQ(v, 10);
  parts[0] = -1;
  EXPECT_EQ(hash_elemid_to_part_eltypnum(20, 0, &count, parts, types, numbers), 1);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(parts[0], 7);
  EXPECT_EQ(numbers[0], 11);
  // The restored tables go on taking entries where the saved ones stopped.
  EXPECT_EQ(alloc_hash_chunk(2), 6);

  // An absent table keeps what it holds.
  ASSERT_NE(init_hash_table(3, 2, 5), nullptr);
  v = 5;
  f = file_with(Image().word(0x41000000).ints({0, 0}).bytes);
  ASSERT_EQ(hash_bkup(f, 2), 1);
  fclose(f);
  EXPECT_EQ(Hash_tables[3].buckets, 3);
  EXPECT_EQ(Hash_tables[2].buckets, 5);
}

TEST_F(HashTables, RestoreRefusesWhatDoesNotFit) {
  // Several cases state counts that agree with each other and must still be refused. 0x40000000 *
  // 4 is 2^32, which is 0 in 32 bits and would equal the stated memory length unless the product
  // is taken in a wider type. A million entries of 3 ints do give 3000000, but the file holds a
  // few words. In the chain cases, 13 is no multiple of 3, and the loop runs from 12 to 9 and back
  // to 12.
  struct Case {
    const char* what;
    std::vector<int32_t> desc;
    std::vector<int32_t> heads, mem, avail;
    bool truncate;
    const char* message;
  } cases[] = {
      {"memory length", {5, 3, 2, 14, 5, 0}, {}, {}, {}, false, "descriptor counts do not fit"},
      {"top above entries", {5, 3, 5, 15, 5, 0}, {}, {}, {}, false, "descriptor counts do not fit"},
      {"no buckets", {5, 3, 2, 15, 0, 0}, {}, {}, {}, false, "descriptor counts do not fit"},
      {"entry length", {5, 0, 2, 0, 5, 0}, {}, {}, {}, false, "descriptor counts do not fit"},
      {"negative entries", {-5, 3, -1, -15, 5, 0}, {}, {}, {}, false, "descriptor counts do not fit"},
      {"no entries", {0, 100000000, -1, 0, 5, 0}, {}, {}, {}, false, "descriptor counts do not fit"},
      {"overflowing memory", {0x40000000, 4, -1, 0, 5, 0}, {}, {}, {}, false, "descriptor counts do not fit"},
      {"past the end", {1000000, 3, -1, 3000000, 5, 0}, {}, {}, {}, false, "reach past the end of the file"},
      {"head outside memory",
       {5, 3, 2, 15, 5, 0},
       {-1, 15, -1, -1, -1},
       {},
       {0, 3, 6, 9, 12},
       false,
       "chains or free entries"},
      {"head inside an entry",
       {5, 3, 2, 15, 5, 0},
       {-1, 13, -1, -1, -1},
       {},
       {0, 3, 6, 9, 12},
       false,
       "chains or free entries"},
      {"chain loops",
       {5, 3, 2, 15, 5, 0},
       {-1, 12, -1, -1, -1},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 60, 12, 1, 10, 9},
       {0, 3, 6, 9, 12},
       false,
       "chains or free entries"},
      {"entry both chained and free",
       {5, 3, 2, 15, 5, 0},
       {-1, 12, -1, -1, -1},
       {},
       {0, 3, 12, 9, 6},
       false,
       "chains or free entries"},
      {"two chains share an entry",
       {5, 3, 2, 15, 5, 0},
       {-1, 12, 12, -1, -1},
       {},
       {0, 3, 6, 9, 12},
       false,
       "chains or free entries"},
      {"entry freed twice",
       {5, 3, 2, 15, 5, 0},
       {-1, -1, -1, -1, -1},
       {},
       {0, 3, 0, 9, 12},
       false,
       "chains or free entries"},
      {"free entry outside",
       {5, 3, 2, 15, 5, 0},
       {-1, -1, -1, -1, -1},
       {},
       {0, 3, 99, 9, 12},
       false,
       "chains or free entries"},
      {"truncated file",
       {5, 3, 2, 15, 5, 0},
       {-1, -1, -1, -1, -1},
       {},
       {},
       true,
       "reach past the end of the file"},
      {"truncated stream", {5, 3, 2, 15, 5, 0}, {-1, -1, -1, -1, -1}, {}, {}, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    ASSERT_NE(init_hash_table(2, 4, 3), nullptr);
    Image im;
    im.word(0x41000000).ints({1}).ints(c.desc);
    std::vector<int32_t> mem = c.mem;
    if (!c.heads.empty()) {
      im.ints(c.heads);
      // Filling with -1 makes each link an end of chain, so the fault lies in the heads or the
      // stack alone.
      if (mem.empty()) mem.assign(15, -1);
      im.ints(mem);
      if (!c.avail.empty()) im.ints(c.avail);
    }
    // Table 3 absent, which completes the section; the truncated cases stop before the free stack
    // instead.
    if (!c.truncate) im.ints({0});
    // A case without a message goes through a pipe. Its length cannot be told in advance, so the
    // shortage shows up when a read comes back short, and the report has another form, tested
    // below.
    FILE* f = file_with(im.bytes, c.message == nullptr);
    ASSERT_NE(f, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(hash_bkup(f, 2), -1);
    std::string err = testing::internal::GetCapturedStderr();
    fclose(f);
    if (c.message) {
      EXPECT_EQ(Cx_err, CXE_CHECK);
      EXPECT_NE(err.find("hash_bkup()"), std::string::npos) << err;
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    } else {
      EXPECT_NE(err.find("hash_bkup: "), std::string::npos) << err;
    }
    // Nothing half-restored is left to be used.
    int v = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(hash_for_ids_2(1, 0, &v), 0);
    testing::internal::GetCapturedStderr();
  }

  // A short version word.
  FILE* f = file_with(std::string("\x00\x00", 2));
  testing::internal::CaptureStderr();
  EXPECT_EQ(hash_bkup(f, 2), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("hash_bkup: "), std::string::npos);
  fclose(f);
}

TEST_F(HashTables, WriteFailureIsReported) {
  fill_small_table();
  FILE* f = fopen("/dev/full", "w");
  if (!f) GTEST_SKIP() << "no /dev/full";
  // Without a buffer the failure happens during the save. With one, this small image could sit
  // unwritten until fclose(), after hash_bkup had returned. The call has to come before any other
  // operation on the stream.
  setvbuf(f, nullptr, _IONBF, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(hash_bkup(f, 0), -1);
  std::string err = testing::internal::GetCapturedStderr();
  fclose(f);
  EXPECT_NE(err.find("hash_bkup: No space left on device\n"), std::string::npos) << err;
}

}  // namespace
