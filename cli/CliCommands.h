#pragma once
// The subcommands of vqx-cli. Each runs the tool's own sequences (port search, register, read back,
// test fires, typed commands, firmware update) with the command line standing in for the windows,
// prints through CliOutput, leaves the port closed and returns the exit status.

struct CliOptions;
class CliOutput;

int RunCliCommand(const CliOptions& options, CliOutput& output);
