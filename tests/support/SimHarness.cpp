/*
 * Ties a simulator's life to one test: SetUp creates it, StartSim swaps it, and TearDown destroys
 * it while the temporary folder with its link path still exists.
 */
#include "support/SimHarness.h"

namespace {

constexpr char kSimLinkName[] = "dev-sim";

} // namespace

void SimFixture::SetUp()
{
    ASSERT_TRUE(tmp_.isValid()) << qPrintable(tmp_.errorString());
    ASSERT_TRUE(StartSim(SimOptions()));
}

void SimFixture::TearDown()
{
    sim_.reset();
}

::testing::AssertionResult SimFixture::StartSim(DeviceSimulator::Options options)
{
    // The old simulator goes first because both use the same link path.
    sim_.reset();
    options.linkPath = SimLink();
    sim_ = std::make_unique<DeviceSimulator>(std::move(options));
    if (!sim_->Start())
        return ::testing::AssertionFailure()
               << "simulator did not start: " << qPrintable(sim_->ErrorString());
    return ::testing::AssertionSuccess();
}

QString SimFixture::SimLink() const
{
    return TempPath(QLatin1String(kSimLinkName));
}

QString SimFixture::TempPath(const QString& name) const
{
    return tmp_.filePath(name);
}
