#pragma once

#include "core/manual_queue.hpp"
#include "platform/network/service_registry.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdlib.h>
#include <string>

namespace kavri::testing {

// A registry in a temporary folder of the test's own, removed afterwards, and a manual queue
// for the browsers on it.
class ServiceRegistryFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kavri-registry-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        registry = ServiceRegistry::inFolder(folder);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::filesystem::path folder;
    std::shared_ptr<ServiceRegistry> registry;
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
};

}  // namespace kavri::testing
