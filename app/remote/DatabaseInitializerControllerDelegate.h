// What a re-index tells the Restore tab, on the main queue. Bodies are empty by default.
#pragma once

#include <string>

namespace velmor::app {

class DatabaseInitializerController;

class DatabaseInitializerControllerDelegate {
 public:
  virtual ~DatabaseInitializerControllerDelegate() = default;
  virtual void databaseInitialisationDidStart(DatabaseInitializerController& /*controller*/) {}
  // The re-built database has taken the old one's place.
  virtual void databaseInitialisationDidFinish(DatabaseInitializerController& /*controller*/) {}
  // Error text of the utility as it comes, a stop, or an end that kept the old database.
  virtual void databaseInitialisationDidFailWitherror(const std::string& /*error*/) {}
};

}  // namespace velmor::app
