#pragma once

#include <string_view>

namespace kalmora::server
{

/** The paths of the web pages, for the route table's rows and for the links the pages write. */
struct PagePaths
{
    static constexpr std::string_view gallery = "/", styleSheet = "/style.css", players = "/players", player = "/player/",
                                      creation = "/creation/", guess = "/guess/", logIn = "/login", signUp = "/signup",
                                      logOut = "/logout", own = "/me", play = "/play", report = "/report/";
};

} // namespace kalmora::server
