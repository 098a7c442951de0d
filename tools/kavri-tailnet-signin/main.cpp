// Acts as the user's browser and the tailnet's administrator on the simulated tailnet:
//   kavri-tailnet-signin [--control FOLDER] [--user LOGIN] [--require-approval] ADDRESS
//   kavri-tailnet-signin [--control FOLDER] --approve NODE
//   kavri-tailnet-signin [--control FOLDER] --make-key [--user LOGIN] [--tag TAG]... [--require-approval]
// The control folder defaults to $KAVRI_TAILNET_CONTROL.

#include "platform/tailnet/control_plane.hpp"
#include "platform/tailnet/mesh_node.hpp"

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Returns the exit status for wrong usage, so callers can write "return usage()". A failed
// operation gives 1 instead.
int usage() {
    std::cerr << "usage: kavri-tailnet-signin [--control FOLDER] [--user LOGIN] [--require-approval] ADDRESS\n"
                 "       kavri-tailnet-signin [--control FOLDER] --approve NODE\n"
                 "       kavri-tailnet-signin [--control FOLDER] --make-key [--user LOGIN] [--tag TAG]... "
                 "[--require-approval]\n";
    return 2;
}

}  // namespace

// Reads all arguments first and touches the control plane only once exactly one mode is chosen, so
// a wrong command line changes nothing.
int main(int argc, char** argv) {
    std::string control;
    // Taken first so that --control can override it. The test matters because a std::string cannot
    // be built from the null that an unset variable gives.
    if (const char* variable = std::getenv(kavri::ControlPlane::folderVariable)) control = variable;
    std::string user = "user@example.com";
    std::string approve;
    std::string address;
    std::vector<std::string> tags;
    bool makeKey = false;
    bool requireApproval = false;
    std::vector<std::string> arguments(argv + 1, argv + argc);
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const auto& argument = arguments[index];
        // Takes the argument after the option and moves index on, so the loop does not read it
        // again as an option. With nothing left it throws, which ends in the usage text.
        auto value = [&]() -> std::string {
            if (index + 1 >= arguments.size()) throw std::invalid_argument(argument);
            return arguments[++index];
        };
        // A bare argument counts as the address only if it is the first one; a second falls
        // through to the usage text, as does an unknown option.
        try {
            if (argument == "--control") control = value();
            else if (argument == "--user") user = value();
            else if (argument == "--approve") approve = value();
            else if (argument == "--tag") tags.push_back(value());
            else if (argument == "--make-key") makeKey = true;
            else if (argument == "--require-approval") requireApproval = true;
            else if (!argument.empty() && argument[0] != '-' && address.empty()) address = argument;
            else return usage();
        } catch (const std::invalid_argument&) {
            return usage();
        }
    }
    // Each true adds 1. An address together with --approve gives 2 and no mode gives 0, and both
    // are refused.
    int modes = !address.empty() + !approve.empty() + makeKey;
    if (control.empty() || modes != 1) return usage();
    try {
        kavri::ControlPlane plane(control);
        if (makeKey) {
            std::cout << plane.makeAuthKey(user, tags, requireApproval) << "\n";
        } else if (!approve.empty()) {
            std::cout << "approved " << plane.approve(approve) << "\n";
        } else {
            std::cout << "signed in " << plane.completeLogin(address, user, requireApproval) << "\n";
        }
    } catch (const std::exception& error) {
        std::cerr << "kavri-tailnet-signin: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
