/*
 * Tests the linked list through its C interface: appending, removing nodes, clearing, and who owns
 * the items. Items checks the links after each change and returns the contents for comparison. The
 * fixture's items are plain int members, so its tests must not let the list free them; the final
 * test uses heap items to tell freeing from keeping.
 */
#include "ccb/ccb_list.h"

#include <gtest/gtest.h>

#include <vector>

#include "ccb/ccb_memory.h"

namespace {

// Walks the list both ways and checks every invariant; returns the items head to tail.
std::vector<void*> Items(const qavo_ccb_list* list) {
    std::vector<void*> forward;
    const qavo_ccb_list_node* previous = nullptr;
    for (const qavo_ccb_list_node* node = list->head; node != nullptr; node = node->next) {
        EXPECT_EQ(node->prev, previous);
        forward.push_back(node->item);
        previous = node;
    }
    // After the loop, previous is the last node reached, or null for an empty list, so this one
    // check covers both cases.
    EXPECT_EQ(list->tail, previous);
    EXPECT_EQ(list->count, forward.size());
    EXPECT_EQ(list->head == nullptr, list->tail == nullptr);
    return forward;
}

class ListTest : public ::testing::Test {
  protected:
    // A fatal failure here skips the test body, but TearDown still runs with a null list, which
    // destroy has to accept.
    void SetUp() override {
        list = qavo_ccb_list_create();
        ASSERT_NE(list, nullptr);
    }
    void TearDown() override { qavo_ccb_list_destroy(list); }
    // Has no bounds check: the index must be below the list's count, or the walk runs through a
    // null pointer.
    qavo_ccb_list_node* NodeAt(size_t index) const {
        qavo_ccb_list_node* node = list->head;
        while (index-- > 0)
            node = node->next;
        return node;
    }
    qavo_ccb_list* list = nullptr;
    int a = 0, b = 0, c = 0;
};

TEST_F(ListTest, AppendToEmptyThenRemoveEmptiesIt) {
    EXPECT_TRUE(Items(list).empty());
    ASSERT_EQ(qavo_ccb_list_append(list, &a), QAVO_OK);
    EXPECT_EQ(Items(list), (std::vector<void*>{&a}));
    EXPECT_EQ(list->head, list->tail);
    qavo_ccb_list_remove_node(list, list->head);
    EXPECT_TRUE(Items(list).empty());
    EXPECT_EQ(list->head, nullptr);
}

TEST_F(ListTest, RemovingHeadMiddleOrTailRelinksNeighbours) {
    struct Case {
        size_t remove;
        std::vector<void*> expected;
    };
    // Each case removes one index from a, b, c: taking out index 1 must leave a and c linked to
    // each other.
    const Case cases[] = {{0, {&b, &c}}, {1, {&a, &c}}, {2, {&a, &b}}};
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.remove);
        // Starts each round with an empty list. The callback does nothing because the items are
        // fixture members and must not be freed.
        qavo_ccb_list_clear(list, [](void*) {});
        for (int* item : {&a, &b, &c})
            ASSERT_EQ(qavo_ccb_list_append(list, item), QAVO_OK);
        qavo_ccb_list_remove_node(list, NodeAt(testCase.remove));
        EXPECT_EQ(Items(list), testCase.expected);
    }
}

TEST_F(ListTest, NodesOfAnotherListAndNullsAreIgnored) {
    qavo_ccb_list* other = qavo_ccb_list_create();
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(qavo_ccb_list_append(other, &b), QAVO_OK);
    ASSERT_EQ(qavo_ccb_list_append(list, &a), QAVO_OK);
    ASSERT_EQ(qavo_ccb_list_append(list, nullptr), QAVO_OK); // a null item is a valid item

    // The node is valid but belongs to the other list, so neither list may change; both are
    // checked below, links and counts included.
    qavo_ccb_list_remove_node(list, other->head);
    qavo_ccb_list_remove_node(list, nullptr);
    qavo_ccb_list_remove_node(nullptr, list->head);
    EXPECT_EQ(Items(list), (std::vector<void*>{&a, nullptr}));
    EXPECT_EQ(Items(other), (std::vector<void*>{&b}));
    EXPECT_EQ(qavo_ccb_list_append(nullptr, &a), QAVO_E_PARAMETER_IS_NULL);
    qavo_ccb_list_destroy(other);
}

// Items reach free_fn head first, each after its node has left the list.
std::vector<void*> g_Freed;
std::vector<uint32_t> g_CountAtFree;
// The callback receives only the item, so the list it belongs to is passed through this global,
// which must be set before the clear.
qavo_ccb_list* g_Clearing = nullptr;
void RecordFree(void* item) {
    g_Freed.push_back(item);
    g_CountAtFree.push_back(g_Clearing->count);
}

TEST_F(ListTest, ClearHandsItemsOverHeadFirstAfterUnlinking) {
    for (int* item : {&a, &b, &c})
        ASSERT_EQ(qavo_ccb_list_append(list, item), QAVO_OK);
    g_Freed.clear();
    g_CountAtFree.clear();
    g_Clearing = list;
    qavo_ccb_list_clear(list, &RecordFree);
    EXPECT_EQ(g_Freed, (std::vector<void*>{&a, &b, &c}));
    // Three items give 2, 1, 0 because each node is unlinked before its item is handed over;
    // calling back first would give 3, 2, 1.
    EXPECT_EQ(g_CountAtFree, (std::vector<uint32_t>{2, 1, 0}));
    EXPECT_TRUE(Items(list).empty());
    ASSERT_EQ(qavo_ccb_list_append(list, &a), QAVO_OK); // still usable
}

// Ownership depends on the call: destroy_items with a null function frees the items itself, while
// destroy releases the list and leaves them to the caller.
TEST(List, ClearWithoutFreeFunctionFreesItemsAndDestroyKeepsThem) {
    qavo_ccb_list* owning = qavo_ccb_list_create();
    ASSERT_NE(owning, nullptr);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(qavo_ccb_list_append(owning, qavo_ccb_zalloc(16)), QAVO_OK);
    qavo_ccb_list_destroy_items(owning, nullptr); // the items go with it: asan reports them otherwise

    qavo_ccb_list* borrowing = qavo_ccb_list_create();
    ASSERT_NE(borrowing, nullptr);
    void* kept = qavo_ccb_zalloc(16);
    ASSERT_EQ(qavo_ccb_list_append(borrowing, kept), QAVO_OK);
    qavo_ccb_list_destroy(borrowing);
    // Had destroy freed the item as well, this would be a double free.
    qavo_ccb_free(kept); // still ours, still valid

    // There is nothing to compare here: the test passes if both calls accept null and return.
    qavo_ccb_list_destroy(nullptr);
    qavo_ccb_list_destroy_items(nullptr, nullptr);
}

} // namespace
