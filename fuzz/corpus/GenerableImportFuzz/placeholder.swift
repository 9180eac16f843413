@Generable
struct TaskSuggestion {
    @Guide(description: "Short task title")
    var title: String
    var priority: Priority
    var tags: [String]
    var dueDate: String?
}

@Generable
enum Priority { case low, normal, high }
