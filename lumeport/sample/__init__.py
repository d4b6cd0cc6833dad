"""The generated sample market behind the client's default store."""
