#if canImport(FoundationModels)
import FoundationModels
#endif

/** A recipe, /* nested */ with its parts. */
@Generable public final class Recipe<T>: Sendable {
    @Guide(description: #"Name with a "quote""#) public private(set) var name: String = "x"
    var note = """
        Line \(value(of: "a)")) one
        two \
        three
        """
    var steps: [Step?]! { didSet { } }
    var lookup: Dictionary<String, [Int]>, pair: (Int, String)
    var handler: (String) async throws -> Void
    var body: some View { Text("") }
    var `default`: Swift.Int
    @Guide(.anyOf(["a", "b"]), .count(2)) var picks: [String]
}

@Generable
indirect enum Step: Equatable {
    /// Stir
    case stir(minutes: Int), rest
    case `default` = "d"
}

actor Kitchen { var open: Bool; nonisolated func go() { } }
