// Constructed effects of a stored model: the EFFECT statement texts
// (EftParseInfo) and one EftVars entry per constructed effect with its sizes,
// flags, member lists, names, level labels, its kind's definition
// (SplineControl, PolyControl, LagControl) and a multimember effect's maps.
#include <cstring>

#include "engine/kernel/text.h"
#include "engine/kernel/ztree.h"
#include "host/binding.h"
#include "host/statements.h"
#include "store/store_io.h"

// Writes the constructed effects of a model to an item store and rebuilds them from it. The two
// sides mirror each other: vectors are often stored without a count, so item names, value order
// and the counts kept in earlier items must agree between writer and reader. Each effect gets its
// own directory below EftVars and carries its index, by which the reader puts it back in place.
// Parts of a split polynomial are linked to their lead only after all entries are read. Most
// helpers pass on the first nonzero status, while a missing required piece is returned by name.
int32_t store_entry_name_length(const char* name, int32_t length);

namespace {

// A subject-tree node of a lag table: the tree header, the subject's row and
// a second value, then the key (subject_count int32) from byte 32.
constexpr int32_t kLagNodeValues = 24;
// The two int32 values take bytes 24 to 31, so the key begins at 32. write_tree and read_tree both
// address nodes by these offsets.
constexpr int32_t kLagNodeKey = 32;

// Orders two keys number by number, from the first to the last: 1, 5 comes before 1, 7. The length
// is in bytes and the offset applies to both records. Keys of length 0 compare as equal.
int32_t compare_int_keys(const void* record, const void* node, int32_t length, int32_t offset) {
  const auto* a = reinterpret_cast<const int32_t*>(static_cast<const char*>(record) + offset);
  const auto* b = reinterpret_cast<const int32_t*>(static_cast<const char*>(node) + offset);
  for (int32_t k = 0; k < length / 4; ++k) {
    if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
  }
  return 0;
}

// The EFFECT statements of the procedure step, in list order.
template <class Visit>
void for_each_effect_statement(Visit visit) {
  HostTask* task = host_current_task();
  if (task == nullptr || task->statements == nullptr) return;
  for (const StatementNode* node = task->statements->first; node != nullptr; node = node->next) {
    // The blank is part of the comparison, so a longer keyword that merely starts with EFFECT does
    // not match.
    if (std::memcmp(node->keyword, "EFFECT ", 7) != 0) continue;
    const char* text = nullptr;
    int32_t length = 0;
    if (node->options != nullptr && node->slot_count > effect_opt::kNameSlot) {
      option_string_at(
          static_cast<const ParsedNameList*>(node->options[effect_opt::kNameSlot].list), 0, &text,
          &length);
    }
    // The visit also happens when the statement has no text. store_write_constructed_effects walks
    // the list twice, to count and to write, and both walks must see the same number of
    // statements.
    visit(text, length);
  }
}

// Stores the nodes of a subject tree in tree order: two values and then the key for each. No node
// count is written; the reader takes it from the table's subjectCount.
int32_t write_tree(ItemStoreHandle* h, StoreItem* parent, ZtreeNode* root, int32_t key_count) {
  return write_item(parent, "withinTree", [&](StoreItem* item) {
    int32_t s = 0;
    // The walk keeps its place between calls, so it is set back first and each ZTREORD call then
    // gives the next node, until null. After a failure the loop runs on without writing, so that
    // no walk is left half done.
    ztree_walk_end(root);
    for (ZtreeNode* node = ZTREORD(root); node != nullptr; node = ZTREORD(root)) {
      if (s != 0) continue;  // finish the walk
      const char* base = reinterpret_cast<const char*>(node);
      int32_t values[2];
      std::memcpy(values, base + kLagNodeValues, sizeof values);
      s = wqItemStoreWrite(item, "ii", values[0], values[1]);
      if (s == 0 && key_count > 0) {
        s = st_write_ints(h, item, reinterpret_cast<const int32_t*>(base + kLagNodeKey), key_count);
      }
    }
    return s;
  });
}

// Rebuilds a table's tree from its stored nodes. table->subjectCount must have been read before,
// since it says how many nodes follow. A missing withinTree item is no error.
int32_t read_tree(ItemStoreHandle* h, StoreItem* parent, LagSubjectTable* table, int32_t key_count,
                  StoreAllocator* allocator) {
  return read_optional(parent, "withinTree", [&](StoreItem* item) {
    int32_t s = 0;
    for (int32_t i = 0; i < table->subjectCount && s == 0; ++i) {
      // A node has 32 bytes before its key and 4 for each key value, so two keys take 40 bytes.
      auto* node = static_cast<char*>(
          st_alloc(allocator, kLagNodeKey + 4 * static_cast<int64_t>(key_count), true));
      int32_t values[2] = {};
      s = wqItemStoreRead(item, "ii", &values[0], &values[1]);
      if (s == 0 && key_count > 0) {
        s = st_read_ints(h, item, reinterpret_cast<int32_t*>(node + kLagNodeKey), key_count);
      }
      // A node is linked into the tree only after its values and key have been read completely,
      // because the key decides its place.
      if (s == 0) {
        std::memcpy(node + kLagNodeValues, values, sizeof values);
        ztrebld(&table->root, reinterpret_cast<ZtreeNode*>(node), 4 * key_count, kLagNodeKey,
                &compare_int_keys);
      }
    }
    return s;
  });
}

// The length of the term list: storedVector[j - 1] terms of degree j with j variables each. For
// counts 2 and 3 this is 1 * 2 + 2 * 3 = 8. The sum is built in 64 bits, and -1 stands for a
// result that does not fit in an int32.
int32_t term_vars_length(const PolynomialDefinition& p) {
  int64_t n = 0;
  for (int32_t j = 1; j <= p.degree && p.storedVector != nullptr; ++j) {
    n += static_cast<int64_t>(j) * p.storedVector[j - 1];
  }
  return n > INT32_MAX ? -1 : static_cast<int32_t>(n);
}

// Writes the SplineControl directory of one effect: sizes and flags first, then the parts that are
// present. The order and types in Sizes and Flags must stay the same as in read_spline.
int32_t write_spline(StoreItem* entry, const ConstructedEffectVar& ce) {
  const SplineDefinition& sp = *ce.spline;
  StoreItem* dir = nullptr;
  int32_t s = st_open(entry, &dir, "SplineControl", kStoreKindDirectory, kStoreAccessWrite);
  if (s != 0) return s;
  s = write_item(dir, "Sizes", [&](StoreItem* item) {
    return wqItemStoreWrite(item, "iiiiiidd", sp.firstLevel, sp.lastLevel, sp.knotValueCount,
                            sp.storedCount, sp.degree, sp.columnsPerMember, sp.storedReal1,
                            sp.storedReal2);
  });
  if (s == 0) {
    s = write_item(dir, "Flags", [&](StoreItem* item) {
      return wqItemStoreWrite(item, "ccccccc", sp.natural, sp.sharedKnots, sp.knotOption, sp.basis,
                              sp.polynomialTerms, sp.storedOption, sp.multiScale);
    });
  }
  // The knot list as the EFFECT statement gave it (cleaned): its own count,
  // not the knot value count, which the B-spline knot routine makes the
  // total of the knots it places around the list.
  if (s == 0 && sp.knotValList != nullptr) {
    s = write_item(dir, "knotValList", [&](StoreItem* item) {
      return wqItemStoreWrite(item, "*d", sp.knotListCount, sp.knotValList);
    });
  }
  if (s == 0 && sp.multiLevel != nullptr) {
    s = write_item(dir, "multiLevel",
                   [&](StoreItem* item) { return wqItemStoreWrite(item, "i", *sp.multiLevel); });
  }
  // The knots are written with the spline that leads; one that shares another's head leaves them
  // out. With shared knots there is one list, otherwise one for each numeric member, and each list
  // has its count in front.
  if (s == 0 && ce.sharesHead == 0 && sp.knotCounts != nullptr) {
    s = write_item(dir, "KnotsForVar", [&](StoreItem* item) {
      const int32_t n = sp.sharedKnots != 0 ? 1 : ce.numericCount;
      int32_t t = wqItemStoreWrite(item, "i", n);
      for (int32_t v = 0; t == 0 && v < n; ++v) {
        t = wqItemStoreWrite(item, "*d", sp.knotCounts[v], sp.knots[v]);
      }
      return t;
    });
  }
  // The directory is closed even after a failed write, and the write's status goes before that of
  // the close.
  const int32_t c = st_close(dir, 0);
  return s != 0 ? s : c;
}

int32_t write_poly(ItemStoreHandle* h, StoreItem* entry, const PolynomialDefinition& p) {
  StoreItem* dir = nullptr;
  int32_t s = st_open(entry, &dir, "PolyControl", kStoreKindDirectory, kStoreAccessWrite);
  if (s != 0) return s;
  // The length of the term list is stored in Sizes because the reader needs it to size the last
  // vector, before it has the counts to work it out.
  const int32_t terms = term_vars_length(p);
  s = write_item(dir, "Sizes", [&](StoreItem* item) {
    return wqItemStoreWrite(item, "iiiii", p.variableCount, p.degree, p.shownCount, p.termCount,
                            terms);
  });
  if (s == 0) {
    s = write_item(dir, "Flags", [&](StoreItem* item) {
      return wqItemStoreWrite(item, "cccccc", p.ownership, p.standardize, p.storedOptions[0],
                              p.storedOptions[1], p.storedOptions[2], p.standardizeMethod);
    });
  }
  if (s == 0) {
    s = write_item(dir, "Vectors", [&](StoreItem* item) {
      // The four vectors follow one another without counts. For degree 2 and two variables with 2
      // and 3 terms they hold 2, 3, 4 and 8 numbers. read_poly works out the same lengths from
      // Sizes, so neither order nor length can change on one side alone.
      int32_t t = st_write_ints(h, item, p.storedVector, p.degree);
      if (t == 0) t = st_write_ints(h, item, p.degreeEnds, p.degree + 1);
      if (t == 0)
        t = st_write_ints(h, item, p.startTerms, st_checked_count(p.degree, p.variableCount));
      if (t == 0) t = st_write_ints(h, item, p.termVariables, terms);
      return t;
    });
  }
  if (s == 0 && p.standardize != 0 && p.variableCount != 0) {
    s = write_item(dir, "CenterScale", [&](StoreItem* item) {
      int32_t t = 0;
      // Bit 1 of standardize stands for the centres and bit 2 for the scales; with 3 both are
      // written, centres first. Here each array does carry its count, which the reader checks
      // against the variable count.
      if ((p.standardize & 1) != 0) t = wqItemStoreWrite(item, "*d", p.variableCount, p.centres);
      if (t == 0 && (p.standardize & 2) != 0)
        t = wqItemStoreWrite(item, "*d", p.variableCount, p.scales);
      return t;
    });
  }
  const int32_t c = st_close(dir, 0);
  return s != 0 ? s : c;
}

// Writes the LagControl directory: scalars, flags, key variables, the main subject table with its
// tree, and the alternate table if there is one. Scalars holds keyCount and periodCount, by which
// the reader sizes all that follows.
int32_t write_lag(ItemStoreHandle* h, StoreItem* entry, const LagDefinition& lag) {
  StoreItem* dir = nullptr;
  int32_t s = st_open(entry, &dir, "LagControl", kStoreKindDirectory, kStoreAccessWrite);
  if (s != 0) return s;
  s = write_item(dir, "Scalars", [&](StoreItem* item) {
    return wqItemStoreWrite(item, "iiiiiii", lag.lag, lag.keyCount, lag.laggedVariable,
                            lag.periodVariable, lag.periodCount, lag.tableSelector,
                            lag.currentLevel);
  });
  if (s == 0) {
    s = write_item(dir, "Flags", [&](StoreItem* item) {
      return wqItemStoreWrite(item, "cc", lag.showLevels, lag.disabled);
    });
  }
  if (s == 0) {
    s = write_item(dir, "Vectors", [&](StoreItem* item) {
      return st_write_ints(h, item, lag.keyVariables, lag.keyCount);
    });
  }
  auto write_table = [&](StoreItem* item, const LagSubjectTable& t) {
    int32_t r = wqItemStoreWrite(item, "i", t.subjectCount);
    // The levels form one array of periodCount times subjectCount numbers: 4 periods and 10
    // subjects give 40. Only the subject count is written in front of it.
    const int64_t n = st_checked_count(lag.periodCount, t.subjectCount);
    if (r == 0 && n > 0 && t.levels != nullptr) r = st_write_ints(h, item, t.levels, n);
    return r;
  };
  if (s == 0) {
    s = write_item(dir, "Subjects", [&](StoreItem* item) { return write_table(item, lag.table); });
  }
  // The main tree lies beside Subjects in the LagControl directory. The alternate tree is written
  // below AltSubjects, so the two withinTree items do not meet, and read_lag looks for each in the
  // same place.
  if (s == 0 && lag.table.root != nullptr) s = write_tree(h, dir, lag.table.root, lag.keyCount);
  if (s == 0 && lag.alternate != nullptr) {
    s = write_item(dir, "AltSubjects", [&](StoreItem* item) {
      int32_t r = write_table(item, *lag.alternate);
      if (r == 0 && lag.alternate->root != nullptr)
        r = write_tree(h, item, lag.alternate->root, lag.keyCount);
      return r;
    });
  }
  const int32_t c = st_close(dir, 0);
  return s != 0 ? s : c;
}

int32_t write_constructed(ItemStoreHandle* h, const ModelDescription* m, StoreItem* entry,
                          const ConstructedEffectVar& ce, int32_t index) {
  // True for a polynomial that keeps its own definition. The value is stored as the last flag
  // because the reader must know it at varLists, before it has read the definition.
  const bool unsplit_poly = ce.polynomial != nullptr && ce.polynomial->ownership != 0;
  int32_t s = write_item(entry, "Sizes", [&](StoreItem* item) {
    // The index goes first. The reader takes it alone, checks it, and only then knows which effect
    // the other sizes belong to.
    return wqItemStoreWrite(item, "iiiiiiiiiii", index, ce.kind, ce.numericCount, ce.classCount,
                            ce.levelCount, ce.valueCount, ce.inputCount, ce.labelWidth,
                            ce.groupSize, ce.groupHead, ce.storedCount);
  });
  if (s == 0) {
    s = write_item(entry, "Flags", [&](StoreItem* item) {
      return wqItemStoreWrite(item, "cccccccc", ce.split, ce.sharesHead, ce.isGroupHead, ce.details,
                              ce.zeroIfAllMissing, ce.sumToOne, ce.extraFlag,
                              static_cast<char>(unsplit_poly ? 1 : 0));
    });
  }
  // The character between the levels of the effect's level list: kept when
  // it is not the default blank, which a store without it reads.
  if (s == 0 && ce.levelSeparator != ' ' && ce.levelSeparator != 0) {
    s = write_item(entry, "Separator", [&](StoreItem* item) {
      return wqItemStoreWrite(item, "c", static_cast<char>(ce.levelSeparator));
    });
  }
  if (s == 0 && (ce.numericCount != 0 || ce.classCount != 0)) {
    s = write_item(entry, "varLists", [&](StoreItem* item) {
      int32_t t = 0;
      // A part of a split polynomial does not store its numeric members; the reader points them
      // into the lead's term list. The class members are written in every case.
      if (ce.kind != kConstructedPolynomial || unsplit_poly) {
        t = st_write_list(item, ce.numericMembers, ce.numericCount);
      }
      return t != 0 ? t : st_write_list(item, ce.classMembers, ce.classCount);
    });
  }
  // The pointers are compared, not the texts: an effect whose primary name is its own name stores
  // none, and for a group head the reader sets it to the name again.
  if (s == 0 && ce.primaryNameLength != 0 && ce.primaryName != ce.name) {
    s = write_item(entry, "primaryName", [&](StoreItem* item) {
      return st_write_text(item, ce.primaryName, ce.primaryNameLength);
    });
  }
  if (s == 0 && ce.labels != nullptr && ce.labelLengths != nullptr &&
      (ce.kind != kConstructedPolynomial || ce.split == 0)) {
    // An unsplit polynomial has one label for each term, other effects one for each level.
    const int32_t n = ce.kind == kConstructedPolynomial && ce.polynomial != nullptr
                          ? ce.polynomial->termCount
                          : ce.levelCount;
    s = write_item(entry, "LevNames", [&](StoreItem* item) {
      int32_t t = wqItemStoreWrite(item, "*i", n, ce.labelLengths);
      for (int32_t l = 0; t == 0 && l < n; ++l) {
        // Empty labels are not written. Their length of 0 is in the list before, so the reader
        // still knows where each text belongs.
        if (ce.labelLengths[l] != 0) {
          t = wqItemStoreWrite(item, st_signature(h, ce.labelLengths[l], 'c'), ce.labels[l]);
        }
      }
      return t;
    });
  }
  if (s == 0 && ce.spline != nullptr) s = write_spline(entry, ce);
  // The parts of a split polynomial share one definition, so only the group head writes it; an
  // unsplit polynomial writes its own.
  if (s == 0 && ce.polynomial != nullptr && (ce.polynomial->ownership != 0 || ce.isGroupHead != 0))
    s = write_poly(h, entry, *ce.polynomial);
  if (s == 0 && ce.lag != nullptr) s = write_lag(h, entry, *ce.lag);
  if (s == 0 && ce.kind == kConstructedMM && ce.mmMap != nullptr) {
    s = write_item(entry, "mmMap", [&](StoreItem* item) {
      int32_t t = 0;
      for (int32_t k = 0; t == 0 && k < ce.classCount; ++k) {
        // The size of a map is the level count of its class variable. An index outside the model's
        // class variables gives 0 levels, and nothing is written for it.
        const int32_t var = ce.classMembers[k];
        const int32_t levels =
            var >= 0 && var < m->class_var_count ? m->class_vars[var].level_count : 0;
        if (levels > 0 && ce.mmMap[k] != nullptr) t = st_write_ints(h, item, ce.mmMap[k], levels);
      }
      return t;
    });
  }
  return s;
}

// The design columns of a constructed effect read from a store: its level
// count. Stores written before the level count was kept for every kind hold 0
// there; their columns follow from the basis length (one column for each part
// of a split spline).
int32_t constructed_column_count(ConstructedEffectVar& ce) {
  // With a stored level count of 0 and 7 basis values, an unsplit spline gets 7 columns and a part
  // of a split one gets 1. The count is also put into ce.levelCount, so later code sees the same
  // number.
  if (ce.levelCount == 0 && ce.kind != kConstructedPolynomial) {
    ce.levelCount =
        ce.kind == kConstructedSpline && (ce.split != 0 || ce.sharesHead != 0) ? 1 : ce.valueCount;
  }
  return ce.levelCount;
}

// The spline definition of a constructed effect; the lead of a spline (one
// that shares no other's) keeps it, and one missing is named in *missing.
int32_t read_spline(StoreItem* entry, ConstructedEffectVar& ce, StoreAllocator* allocator,
                    const char** missing) {
  StoreItem* dir = nullptr;
  // Most effects are no splines, so a directory that does not open is no failure by itself. It is
  // named as missing only for a spline that leads.
  if (st_open(entry, &dir, "SplineControl", kStoreKindDirectory, kStoreAccessRead) != 0) {
    if (ce.kind == kConstructedSpline && ce.sharesHead == 0) *missing = "SplineControl";
    return 0;
  }
  auto* sp = st_alloc_array<SplineDefinition>(allocator, 1);
  ce.spline = sp;
  int32_t s = read_item(dir, "Sizes", [&](StoreItem* item) {
    return wqItemStoreRead(item, "iiiiiidd", &sp->firstLevel, &sp->lastLevel, &sp->knotValueCount,
                           &sp->storedCount, &sp->degree, &sp->columnsPerMember, &sp->storedReal1,
                           &sp->storedReal2);
  });
  if (s == 0) {
    s = read_item(dir, "Flags", [&](StoreItem* item) {
      return wqItemStoreRead(item, "ccccccc", &sp->natural, &sp->sharedKnots, &sp->knotOption,
                             &sp->basis, &sp->polynomialTerms, &sp->storedOption, &sp->multiScale);
    });
  }
  if (s == 0) {
    s = read_optional(dir, "knotValList", [&](StoreItem* item) {
      int32_t n = 0;
      int32_t t = wqItemStoreRead(item, "i", &n);
      // A negative count is refused before it is used to size the knot array.
      if (t == 0 && n < 0) t = kStoreDamaged;
      if (t == 0) {
        sp->knotListCount = n;
        t = st_read_new_array(item, allocator, n, &sp->knotValList);
      }
      return t;
    });
  }
  if (s == 0) {
    s = read_optional(dir, "multiLevel", [&](StoreItem* item) {
      sp->multiLevel = st_alloc_array<int32_t>(allocator, 1);
      return wqItemStoreRead(item, "i", sp->multiLevel);
    });
  }
  st_close(dir, 0);
  return s;
}

// The polynomial definition of a constructed effect: the lead of a split
// polynomial and an unsplit one keep it (`required`); a missing one (or its
// Vectors) is named in *missing.
int32_t read_poly(ItemStoreHandle* h, StoreItem* entry, ConstructedEffectVar& ce,
                  StoreAllocator* allocator, bool* any_split, bool required, const char** missing) {
  StoreItem* dir = nullptr;
  if (st_open(entry, &dir, "PolyControl", kStoreKindDirectory, kStoreAccessRead) != 0) {
    if (required) *missing = "PolyControl";
    return 0;
  }
  auto* p = st_alloc_array<PolynomialDefinition>(allocator, 1);
  ce.polynomial = p;
  int32_t terms = 0;
  int32_t s = read_item(dir, "Sizes", [&](StoreItem* item) {
    return wqItemStoreRead(item, "iiiii", &p->variableCount, &p->degree, &p->shownCount,
                           &p->termCount, &terms);
  });
  // The counts size the arrays below, so they are checked first. A degree of -1 is allowed and is
  // treated as having no vectors.
  if (s == 0 && (p->variableCount < 0 || p->degree < -1 || p->termCount < 0 || terms < 0))
    s = kStoreDamaged;
  if (s == 0) {
    s = read_item(dir, "Flags", [&](StoreItem* item) {
      return wqItemStoreRead(item, "cccccc", &p->ownership, &p->standardize, &p->storedOptions[0],
                             &p->storedOptions[1], &p->storedOptions[2], &p->standardizeMethod);
    });
  }
  // Tells the caller that parts must be linked once all entries are read.
  if (s == 0 && p->ownership == 0) *any_split = true;
  if (s == 0) {
    // The term lists every basis is built from.
    StoreItem* item = nullptr;
    if (st_open(dir, &item, "Vectors", kStoreKindItem, kStoreAccessRead) != 0) {
      *missing = "PolyControl/Vectors";
      st_close(dir, 0);
      return 0;
    }
    // A degree of -1 counts as 0 here, so the vectors that depend on it are empty and degreeEnds,
    // which would have degree + 1 numbers, is not read at all.
    const int32_t degree = p->degree < 0 ? 0 : p->degree;
    const int64_t starts = st_checked_count(degree, p->variableCount);
    // A negative product marks a count that cannot be used, and no array is allocated from it.
    if (starts < 0) s = kStoreDamaged;
    if (s == 0) s = st_read_new_array(item, allocator, degree, &p->storedVector);
    if (s == 0 && p->degree >= 0) {
      s = st_read_new_array(item, allocator, degree + 1, &p->degreeEnds);
    }
    if (s == 0) s = st_read_new_array(item, allocator, starts, &p->startTerms);
    if (s == 0) s = st_read_new_array(item, allocator, terms, &p->termVariables);
    st_close(item, 0);
  }
  if (s == 0 && p->standardize != 0 && p->variableCount != 0) {
    s = read_item(dir, "CenterScale", [&](StoreItem* item) {
      // A read failure here is reported and reading goes on; a count other
      // than the variable count is a damaged store.
      auto read_array = [&](double** out) {
        // The lambda returns nothing and the enclosing one returns 0, so a failure does not show
        // in s. It leaves a trace only as a null array when the count fails, which the test of
        // centres and scales after this block turns into a damaged store.
        int32_t n = 0;
        *out = nullptr;
        int32_t t = wqItemStoreRead(item, "i", &n);
        if (t == 0 && n != p->variableCount) t = kStoreDamaged;
        if (t == 0) t = st_read_new_array(item, allocator, n, out);
        if (t != 0) store_status_rule(h, t);
      };
      if ((p->standardize & 1) != 0) read_array(&p->centres);
      if ((p->standardize & 2) != 0) read_array(&p->scales);
      return 0;
    });
  }
  if (s == 0 && p->standardize != 0) {
    // The variable count sizes the work array only once the centres or
    // scales have shown it holds.
    const bool held =
        p->variableCount == 0 || (((p->standardize & 1) == 0 || p->centres != nullptr) &&
                                  ((p->standardize & 2) == 0 || p->scales != nullptr));
    if (!held) s = kStoreDamaged;
    if (s == 0) p->standardized = st_alloc_array<double>(allocator, p->variableCount, false);
  }
  st_close(dir, 0);
  return s;
}

// Reads what write_lag stored, in the same order. An effect without a LagControl directory is no
// lag effect, so 0 is returned and ce.lag is not set.
int32_t read_lag(ItemStoreHandle* h, StoreItem* entry, ConstructedEffectVar& ce,
                 StoreAllocator* allocator) {
  StoreItem* dir = nullptr;
  if (st_open(entry, &dir, "LagControl", kStoreKindDirectory, kStoreAccessRead) != 0) return 0;
  auto* lag = st_alloc_array<LagDefinition>(allocator, 1);
  ce.lag = lag;
  int32_t s = read_item(dir, "Scalars", [&](StoreItem* item) {
    return wqItemStoreRead(item, "iiiiiii", &lag->lag, &lag->keyCount, &lag->laggedVariable,
                           &lag->periodVariable, &lag->periodCount, &lag->tableSelector,
                           &lag->currentLevel);
  });
  // Both counts size arrays and tree keys further down, so negative ones are refused before
  // anything is allocated from them.
  if (s == 0 && (lag->keyCount < 0 || lag->periodCount < 0)) s = kStoreDamaged;
  if (s == 0) {
    s = read_item(dir, "Flags", [&](StoreItem* item) {
      return wqItemStoreRead(item, "cc", &lag->showLevels, &lag->disabled);
    });
  }
  if (s == 0) {
    s = read_item(dir, "Vectors", [&](StoreItem* item) {
      return st_read_new_array(item, allocator, lag->keyCount, &lag->keyVariables);
    });
  }
  auto read_table = [&](StoreItem* item, LagSubjectTable* t) {
    int32_t r = wqItemStoreRead(item, "i", &t->subjectCount);
    // When the subject count cannot be read, the product is not formed and the read status is
    // passed on. A product that comes out negative is a damaged store.
    const int64_t n = r == 0 ? st_checked_count(lag->periodCount, t->subjectCount) : 0;
    if (r == 0 && n < 0) r = kStoreDamaged;
    if (r == 0) r = st_read_new_array(item, allocator, n, &t->levels);
    return r;
  };
  if (s == 0)
    s = read_item(dir, "Subjects", [&](StoreItem* item) { return read_table(item, &lag->table); });
  // The tree comes after Subjects because its number of nodes is the subject count just read. The
  // alternate table keeps to the same order.
  if (s == 0) s = read_tree(h, dir, &lag->table, lag->keyCount, allocator);
  if (s == 0) {
    s = read_optional(dir, "AltSubjects", [&](StoreItem* item) {
      lag->alternate = st_alloc_array<LagSubjectTable>(allocator, 1);
      int32_t r = read_table(item, lag->alternate);
      if (r == 0) r = read_tree(h, item, lag->alternate, lag->keyCount, allocator);
      return r;
    });
  }
  st_close(dir, 0);
  return s;
}

}  // namespace

// Writes the statement texts and then one EftVars entry for each constructed effect. It needs
// h->model_dir to be open for writing. The first failure ends the loop and is returned.
int32_t store_write_constructed_effects(const ModelDescription* m, ItemStoreHandle* h) {
  StoreItem* item = nullptr;
  int32_t s = st_open(h->model_dir, &item, "EftParseInfo", kStoreKindItem, kStoreAccessWrite);
  if (s == 0) {
    int32_t count = 0;
    // The number of statements stands before the texts, so the list is walked once to count and
    // once more to write.
    for_each_effect_statement([&](const char*, int32_t) { ++count; });
    s = wqItemStoreWrite(item, "i", count);
    for_each_effect_statement([&](const char* text, int32_t length) {
      // A statement without a text is written with length 0, so the number of texts still agrees
      // with the count. After a failure the remaining statements are visited but not written.
      if (s == 0) s = st_write_text(item, text, text != nullptr ? length : 0);
    });
    const int32_t c = st_close(item, 0);
    if (s == 0) s = c;
  }
  if (s != 0) return store_status_rule(h, s);
  StoreItem* eftvars = nullptr;
  s = st_open(h->model_dir, &eftvars, "EftVars", kStoreKindDirectory, kStoreAccessWrite);
  for (int32_t i = 0; s == 0 && i < m->constructed_count; ++i) {
    const ConstructedEffectVar& ce = m->constructed[i];
    StoreItem* entry = nullptr;
    s = st_open(eftvars, &entry, st_entry_name(h, ce.name, ce.nameLength, i), kStoreKindDirectory,
                kStoreAccessWrite);
    if (s == 0) {
      s = write_constructed(h, m, entry, ce, i);
      // The entry is closed whether or not its writing failed, and the status of the close is used
      // only when the writing went well.
      const int32_t c = st_close(entry, 0);
      if (s == 0) s = c;
    }
  }
  store_status_rule(h, s);
  st_close(eftvars, 1);
  return s;
}

int32_t store_read_effect_texts(ItemStoreHandle* h, StoreItem* parent, StoreAllocator* allocator) {
  HostTask* task = host_current_task();
  EffectTextRecord* record = task != nullptr ? task->effect_texts : nullptr;
  // Without a record to receive them the texts are skipped, and 0 lets the definitions be read all
  // the same.
  if (record == nullptr) return 0;  // the host offers no statement record
  return read_item(parent, "EftParseInfo", [&](StoreItem* item) {
    int32_t n = 0;
    int32_t s = wqItemStoreRead(item, "i", &n);
    if (s == 0 && n < 0) s = kStoreDamaged;
    if (s != 0) return s;
    auto** texts = st_alloc_array<char*>(allocator, n);
    for (int32_t i = 0; s == 0 && i < n; ++i) {
      s = st_read_text(h, item, allocator, &texts[i], nullptr);
    }
    if (s == 0) {
      // The record is filled only when all texts have been read, so after a failure it does not
      // point at an incomplete list.
      record->texts = texts;
      record->count = n;
      record->from_store = 1;
    }
    return s;
  });
}

int32_t store_read_constructed_effects(ModelDescription* m, ItemStoreHandle* h,
                                       StoreAllocator* allocator) {
  // The statement texts come first, and a failure there keeps the definitions from being read.
  const int32_t s = store_read_effect_texts(h, h->model_dir, allocator);
  if (s != 0) return store_status_rule(h, s);
  return store_read_constructed_definitions(m, h, allocator);
}

// Rebuilds m->constructed from the EftVars directory. m->constructed_count must already hold the
// number of effects, since it sizes the array and bounds the stored indexes. The entries can come
// in any order, and what depends on the order of effects waits until all are read.
int32_t store_read_constructed_definitions(ModelDescription* m, ItemStoreHandle* h,
                                           StoreAllocator* allocator) {
  StoreItem* eftvars = nullptr;
  int32_t s = st_open(h->model_dir, &eftvars, "EftVars", kStoreKindDirectory, kStoreAccessRead);
  if (s != 0) return store_status_rule(h, s);
  m->constructed = st_alloc_array<ConstructedEffectVar>(allocator, m->constructed_count);
  m->has_lag = 0;
  bool any_split = false;
  StoreDirEntry dir_entry{};
  for (;;) {
    s = wqItemStoreRead(eftvars, "D", &dir_entry);
    // The end of the directory arrives as a status of its own and is turned into 0, so the linking
    // below can tell it from a failure.
    if (s == kStatusNoFurtherEntry) {
      s = 0;
      break;
    }
    if (s != 0) break;
    StoreItem* entry = nullptr;
    s = st_open_n(eftvars, &entry, dir_entry.name, dir_entry.name_length, kStoreKindDirectory,
                  kStoreAccessRead);
    if (s != 0) break;
    ConstructedEffectVar* ce = nullptr;
    char unsplit_poly = 0;
    s = read_item(entry, "Sizes", [&](StoreItem* item) {
      int32_t index = -1;
      int32_t t = wqItemStoreRead(item, "i", &index);
      // The index comes from the store and chooses the array element, so it is checked before ce
      // points anywhere. With 3 effects, 0 to 2 are accepted.
      if (t == 0 && (index < 0 || index >= m->constructed_count)) t = kStoreDamaged;
      if (t != 0) return t;
      ce = &m->constructed[index];
      t = wqItemStoreRead(item, "iiiiiiiiii", &ce->kind, &ce->numericCount, &ce->classCount,
                          &ce->levelCount, &ce->valueCount, &ce->inputCount, &ce->labelWidth,
                          &ce->groupSize, &ce->groupHead, &ce->storedCount);
      if (t == 0 && (ce->numericCount < 0 || ce->classCount < 0 || ce->levelCount < 0))
        t = kStoreDamaged;
      return t;
    });
    if (s == 0) {
      s = read_item(entry, "Flags", [&](StoreItem* item) {
        return wqItemStoreRead(item, "cccccccc", &ce->split, &ce->sharesHead, &ce->isGroupHead,
                               &ce->details, &ce->zeroIfAllMissing, &ce->sumToOne, &ce->extraFlag,
                               &unsplit_poly);
      });
    }
    if (s == 0) {
      // The blank is set first, since an entry without a Separator item means just that.
      ce->levelSeparator = ' ';
      s = read_optional(entry, "Separator", [&](StoreItem* item) {
        char separator = ' ';
        const int32_t t = wqItemStoreRead(item, "c", &separator);
        // The cast keeps a character above 127 positive in the wider field, where a signed char
        // would turn negative.
        if (t == 0) ce->levelSeparator = static_cast<uint8_t>(separator);
        return t;
      });
    }
    // This uses the split and sharesHead flags as well as the sizes, so it can run only after both
    // items have been read.
    if (s == 0) ce->columnCount = constructed_column_count(*ce);
    if (s == 0 && (ce->numericCount != 0 || ce->classCount != 0)) {
      s = read_item(entry, "varLists", [&](StoreItem* item) {
        int32_t t = 0;
        if (ce->kind != kConstructedPolynomial || unsplit_poly != 0) {
          t = st_read_list(item, allocator, &ce->numericMembers, &ce->numericCount);
        }
        return t != 0 ? t : st_read_list(item, allocator, &ce->classMembers, &ce->classCount);
      });
    }
    if (s == 0) {
      // The directory entry's name is cut to the length that store_entry_name_length gives, and
      // this part becomes the effect's name. The copy has no terminating zero, so nameLength must
      // go with it.
      const int32_t length = store_entry_name_length(dir_entry.name, dir_entry.name_length);
      auto* name = static_cast<char*>(st_alloc(allocator, length, false));
      if (length > 0) std::memcpy(name, dir_entry.name, static_cast<size_t>(length));
      ce->name = name;
      ce->nameLength = length;
      StoreItem* item = nullptr;
      if (st_open(entry, &item, "primaryName", kStoreKindItem, kStoreAccessRead) == 0) {
        char* primary = nullptr;
        s = st_read_text(h, item, allocator, &primary, &ce->primaryNameLength);
        ce->primaryName = primary;
        st_close(item, 0);
      } else if (ce->isGroupHead != 0) {
        // The writer leaves the primary name out when it is the effect's own name. A group head
        // gets it back here; other effects are left without one.
        ce->primaryName = ce->name;
        ce->primaryNameLength = ce->nameLength;
      }
    }
    if (s == 0) {
      s = read_optional(entry, "LevNames", [&](StoreItem* item) {
        int32_t n = 0;
        int32_t t = st_read_list(item, allocator, &ce->labelLengths, &n);
        if (t != 0) return t;
        ce->labels = st_alloc_array<char*>(allocator, n);
        for (int32_t l = 0; t == 0 && l < n; ++l) {
          const int32_t length = ce->labelLengths[l];
          // Each length sizes the text that follows, so a negative one is refused before the
          // allocation.
          if (length < 0) return kStoreDamaged;
          t = st_read_new_array(item, allocator, length, &ce->labels[l]);
        }
        return t;
      });
    }
    const char* missing = nullptr;
    if (s == 0) s = read_spline(entry, *ce, allocator, &missing);
    // When the spline definition is already missing, the polynomial is not read, so that the first
    // missing piece is the one named.
    if (s == 0 && missing == nullptr) {
      const bool poly_lead =
          ce->kind == kConstructedPolynomial && (unsplit_poly != 0 || ce->isGroupHead != 0);
      s = read_poly(h, entry, *ce, allocator, &any_split, poly_lead, &missing);
    }
    if (s == 0) s = read_lag(h, entry, *ce, allocator);
    st_close(entry, 0);
    // A missing piece comes back by name while s is still 0, so it needs its own test. The
    // directories are closed before the damage is reported.
    if (missing != nullptr) {
      st_close(eftvars, 1);
      store_damaged_entry(h, "Model/EftVars", dir_entry.name, dir_entry.name_length, missing,
                          kStoreMissingForModel);
    }
    if (s != 0) {
      store_damaged_entry(h, "Model/EftVars", dir_entry.name, dir_entry.name_length, nullptr,
                          st_damage_problem(s));
    }
    if (s != 0) {
      store_status_rule(h, s);
      break;
    }
  }
  // The linking goes by index, where the parts stand after their lead. The directory's own order
  // need not be that, so this cannot be done while entries are being read.
  if (s == 0 && any_split) {
    // Link the parts of split polynomials: continuations share their lead's
    // definition and basis buffer and take their terms from its term list.
    PolynomialDefinition* current = nullptr;
    ConstructedEffectVar* lead = nullptr;
    int64_t t = 0;
    int32_t c = 0;
    for (int32_t i = 0; i < m->constructed_count; ++i) {
      ConstructedEffectVar& ce = m->constructed[i];
      if (ce.kind != kConstructedPolynomial || ce.split == 0) continue;
      if (ce.sharesHead == 0) {
        if (ce.polynomial == nullptr) continue;
        current = ce.polynomial;
        lead = &ce;
        // The lead's members start at the front of the term list, and its value buffer has one
        // place for each term. The continuations get pointers into both and own neither.
        ce.numericMembers = current->termVariables;
        ce.values = st_alloc_array<double>(allocator, current->termCount, true);
        t = 0;
        c = 0;
      } else if (current != nullptr) {
        // Until a lead with a definition has been met, continuations are not linked at all.
        ce.polynomial = current;
        ce.levelCount = 1;
        ce.valueCount = 1;
        const int32_t terms = term_vars_length(*current);
        // Take five terms whose parts have 1, 1, 2, 2 and 2 members. The lead takes member 0 and
        // value 0; the continuations start at members 1, 2, 4 and 6 and have values 1 to 4. A
        // start beyond the term list or the value buffer gives null instead of a pointer past its
        // end.
        ce.numericMembers = t < terms ? current->termVariables + t : nullptr;
        ce.values =
            lead->values != nullptr && c + 1 < current->termCount ? lead->values + c + 1 : nullptr;
        ++c;
      }
      // The lead's members count too, so the first continuation starts right behind them.
      t += ce.numericCount;
    }
  }
  st_close(eftvars, 1);
  return s;
}
