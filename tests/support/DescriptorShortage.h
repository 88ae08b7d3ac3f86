#pragma once
// Runs the process short of file descriptors, as a system at its limit would be: while the object
// lives, exactly `available` more descriptors can be opened and the next open fails with EMFILE.
// Nothing else in the process may open descriptors meanwhile.

#include <sys/resource.h>

#include <vector>

class DescriptorShortage
{
  public:
    explicit DescriptorShortage(int available);
    ~DescriptorShortage();
    DescriptorShortage(const DescriptorShortage&) = delete;
    DescriptorShortage& operator=(const DescriptorShortage&) = delete;

    // False when the shortage could not be arranged (then nothing is held back).
    bool IsInEffect() const { return inEffect_; }

  private:
    void Release();

    rlimit saved_{};
    bool limitChanged_ = false;
    bool inEffect_ = false;
    std::vector<int> fillers_;
};
