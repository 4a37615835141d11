// The objects a page holds by id.
#include "shell/channel/page.hpp"
#include "shell/channel/resources.hpp"

#include <gtest/gtest.h>

namespace {

// Adds one to the caller's counter when destroyed, so a test can see when the last share of the
// object goes. The counter is a local of the test declared after the table, so each File has to be
// gone before the test returns.
struct File {
    explicit File(int* closed) : m_closed(closed) {}
    ~File() { ++*m_closed; }
    int* m_closed;
};
// A second, unrelated kind, for lookups under the wrong type and for using up ids.
struct Menu {};

} // namespace

TEST(ResourceTable, IdsCountFromOneAndAreNeverReused) {
    shell::ResourceTable table;
    int closed = 0;
    EXPECT_EQ(table.add(std::make_shared<File>(&closed)), 1u);
    EXPECT_EQ(table.add(std::make_shared<Menu>()), 2u);
    // The table got the only shared_ptr as a temporary, so closing id 1 destroys the File at once.
    ASSERT_TRUE(table.close(1));
    EXPECT_EQ(closed, 1) << "closing releases the table's share";
    EXPECT_EQ(table.add(std::make_shared<Menu>()), 3u);
    table.clear();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(table.add(std::make_shared<Menu>()), 4u) << "ids of the page before a reload stay used";
}

TEST(ResourceTable, GetChecksTheKindAndCloseFailsTheSecondTime) {
    shell::ResourceTable table;
    int closed = 0;
    auto rid = table.add(std::make_shared<File>(&closed));
    EXPECT_TRUE(table.get<File>(rid));
    // The id is live here, so the type alone makes this fail; an id never given out and a closed
    // one both fail as invalid instead.
    auto wrong = table.get<Menu>(rid);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, "resource id 1 holds another kind of object");
    EXPECT_EQ(table.get<File>(9).error().message, "resource id 9 is invalid");
    ASSERT_TRUE(table.close(rid));
    auto again = table.close(rid);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "resource id 1 is invalid");
    EXPECT_EQ(closed, 1);
}

TEST(ResourceTable, AnObjectInUseOutlivesItsId) {
    shell::ResourceTable table;
    int closed = 0;
    auto rid = table.add(std::make_shared<File>(&closed));
    auto held = table.get<File>(rid);
    ASSERT_TRUE(held);
    ASSERT_TRUE(table.close(rid));
    EXPECT_EQ(closed, 0) << "a body still working with it keeps it";
    // The arrow reaches the shared_ptr inside the result, so this drops the last share of the
    // File.
    held->reset();
    EXPECT_EQ(closed, 1);
}

TEST(PageState, ReleaseDropsListenersAndObjects) {
    shell::PageState page;
    int closed = 0;
    page.resources.add(std::make_shared<File>(&closed));
    auto first = page.listeners.listen("a", shell::Channel());
    page.listeners.listen("a", shell::Channel());
    EXPECT_EQ(page.listeners.of("a").size(), 2u);
    EXPECT_TRUE(page.listeners.unlisten("a", first));
    EXPECT_FALSE(page.listeners.unlisten("a", first));
    // Id 2 is still live, but under "a": the name has to match as well.
    EXPECT_FALSE(page.listeners.unlisten("b", 2));
    page.release();
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(page.listeners.of("a").empty());
    EXPECT_EQ(page.listeners.listen("a", shell::Channel()), 3u) << "listener ids are not reused either";
}
