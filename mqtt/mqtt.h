// grindhmi's MQTT publisher as the program starts and stops it: the
// --mqtt options checked before anything starts, the thread started before
// the main loop and ended after it.
#pragma once
#include <string>
#include "mqtt/publisher.h"

namespace hmi {

// The publisher's part of the command line, as given.
struct MqttOptions {
    std::string broker;       // --mqtt: HOST[:PORT]; empty: no publisher
    std::string name;         // --mqtt-name: topics grindhmi/NAME/...; empty: the host name
    std::string user;         // --mqtt-user
    std::string passwordFile; // --mqtt-password-file
    std::string cafile;       // --mqtt-cafile: TLS to the broker
};

// The broker and the topics from the command line's values. False with the
// reason (naming the option) when one cannot be used: a bad HOST[:PORT], a
// name that is no topic level, a password file that cannot be read, is
// readable by others, or has no user to go with.
bool MqttConfigFrom(const MqttOptions& o, MqttConfig& cfg, std::string& error);

// HOST, HOST:PORT, [IPv6] or [IPv6]:PORT; port 0 when none is given.
bool ParseBroker(const std::string& v, std::string& host, int& port);

bool PrepareMqtt(const MqttOptions& o); // nothing without --mqtt; false (a line on standard error) when refused
void StartMqtt();                   // the publisher's thread, when prepared
void StopMqtt();                    // online = false, disconnected, the thread ended

} // namespace hmi
