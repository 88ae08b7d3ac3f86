#pragma once
// Test fixture with a device simulator: each test gets a fresh temporary folder and a simulator
// already answering on <tmp>/dev-sim, stopped again when the test ends.

#include <memory>

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>

#include "sim/DeviceSimulator.h"

class SimFixture : public ::testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;

    // The options SetUp starts the simulator with; the link path is filled in by SetUp.
    virtual DeviceSimulator::Options SimOptions() const { return {}; }

    // Replaces the simulator by a new one with other options on the same link path.
    ::testing::AssertionResult StartSim(DeviceSimulator::Options options);

    DeviceSimulator& Sim() { return *sim_; }
    QString SimLink() const;
    // A path inside the test's temporary folder.
    QString TempPath(const QString& name) const;

  private:
    QTemporaryDir tmp_;
    std::unique_ptr<DeviceSimulator> sim_;
};
