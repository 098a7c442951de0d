/*
 * Turns the arguments into options and runs the application; bad arguments print the usage text to
 * the error stream and return 2.
 */
#include "KavriMac/application/program/kavri_host_app.hpp"

#include <iostream>
#include <stdexcept>

int main(int argc, char** argv) {
    kavri::KavriHostApp::Options options;
    try {
        options = kavri::KavriHostApp::parse(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::invalid_argument& usage) {
        std::cerr << usage.what() << "\n";
        return 2;
    }
    return kavri::KavriHostApp::run(argc, argv, options);
}
